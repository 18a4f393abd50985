#include "cli/qr_drawing.hpp"

#include <qrencode.h>

#include <cerrno>
#include <memory>

#include "daemon/host/system_error.hpp"

namespace corvanel::cli {
namespace {

constexpr int kQuiet = 4;

}  // namespace

Result<QrModules> encode_qr(std::string_view text) {
  std::string owned(text);
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(owned.c_str(), 0, QR_ECLEVEL_L), &QRcode_free);
  if (!code) return daemon::system_error(errno != 0 ? errno : EINVAL);
  QrModules modules{code->width, {}};
  modules.dark.resize(static_cast<std::size_t>(code->width * code->width));
  for (std::size_t i = 0; i < modules.dark.size(); ++i) modules.dark[i] = (code->data[i] & 1) != 0;
  return modules;
}

std::string draw_qr(const QrModules& modules) {
  int side = modules.width + 2 * kQuiet;
  auto dark = [&](int x, int y) {
    x -= kQuiet;
    y -= kQuiet;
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
