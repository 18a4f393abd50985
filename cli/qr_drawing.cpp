#include "cli/qr_drawing.hpp"

namespace corvanel::cli {

std::string draw_qr(const QrModules& modules) {
  int side = modules.width + 2 * kQrQuietZone;
  auto dark = [&](int x, int y) {
    x -= kQrQuietZone;
    y -= kQrQuietZone;
    if (x < 0 || y < 0 || x >= modules.width || y >= modules.width) return false;
    return modules.at(x, y);
  };
  std::string out;
  for (int row = 0; row < side; row += 2) {
    out += "\x1b[38;5;16;48;5;231m";
    for (int x = 0; x < side; ++x) {
      bool upper = dark(x, row);
      bool lower = dark(x, row + 1);
      out += upper && lower ? "\u2588" : upper ? "\u2580" : lower ? "\u2584" : " ";
    }
    out += "\x1b[0m\n";
  }
  return out;
}

}  // namespace corvanel::cli
