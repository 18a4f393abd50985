/*
 * Turns a grid of QR modules into SVG text: a white square with one path on top that holds all the
 * dark modules. pairing_qr_svg encodes the link first and hands an encoder error on unchanged.
 */
#include "desktop/src/phones/pairing_qr.hpp"

namespace corvanel::desktop {

std::string qr_svg(const QrModules& modules) {
  // The quiet zone counts on both sides: 3 modules give (3 + 2 * 4) * 8 = 88 pixels.
  std::string side = std::to_string((modules.width + 2 * kQrQuietZone) * kQrModulePixels);
  std::string out = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                    R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" +
                    side + R"(" height=")" + side + R"(" viewBox="0 0 )" + side + " " + side +
                    R"(" shape-rendering="crispEdges"><rect width=")" + side + R"(" height=")" + side +
                    R"(" fill="#fff"/><path fill="#0b0f15" d=")";
  // One rectangle per run of dark modules in a row keeps the path short.
  for (int y = 0; y < modules.width; ++y) {
    // No step in the loop header: x moves by one over a light module and by the whole run over
    // dark ones.
    for (int x = 0; x < modules.width;) {
      if (!modules.at(x, y)) {
        ++x;
        continue;
      }
      int run = 1;
      while (x + run < modules.width && modules.at(x + run, y)) ++run;
      std::string length = std::to_string(run * kQrModulePixels);
      // Right, down, back left, close: two dark modules at the origin become "M32 32h16v8h-16z".
      out += "M" + std::to_string((x + kQrQuietZone) * kQrModulePixels) + " " +
             std::to_string((y + kQrQuietZone) * kQrModulePixels) + "h" + length + "v" +
             std::to_string(kQrModulePixels) + "h-" + length + "z";
      x += run;
    }
  }
  out += R"("/></svg>)";
  return out;
}

Result<std::string> pairing_qr_svg(std::string_view link) {
  auto modules = encode_qr(link);
  if (!modules) return modules.error();
  return qr_svg(*modules);
}

}  // namespace corvanel::desktop
