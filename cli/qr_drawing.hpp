#pragma once
// A pairing code as a QR symbol drawn with half blocks for a terminal: two
// module rows per text line, dark on a light background whatever the
// terminal's own colours, inside a quiet zone of four modules.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace corvanel::cli {

// Modules of a square symbol, row by row; true is dark.
struct QrModules {
  int width = 0;
  std::vector<bool> dark;

  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * width + x)]; }
};

// The smallest symbol of error-correction level L that holds the text; the
// encoder's text on failure.
Result<QrModules> encode_qr(std::string_view text);

// One line per pair of module rows, each ending in a newline.
std::string draw_qr(const QrModules& modules);

}  // namespace corvanel::cli
