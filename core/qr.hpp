#pragma once
// A pairing code as a QR symbol: its modules, for the tool's terminal
// drawing and the desktop's picture alike.

#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace corvanel {

// Modules of a square symbol, row by row; true is dark.
struct QrModules {
  int width = 0;
  std::vector<bool> dark;

  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * width + x)]; }
};

// Light modules every drawing leaves on each side of the symbol.
inline constexpr int kQrQuietZone = 4;

// The smallest symbol of error-correction level L that holds the text;
// "cannot draw the code: {encoder's text}" when none does.
Result<QrModules> encode_qr(std::string_view text);

}  // namespace corvanel
