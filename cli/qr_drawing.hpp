#pragma once
// A pairing code's QR symbol drawn with half blocks for a terminal: two
// module rows per text line, dark on a light background whatever the
// terminal's own colours, inside the quiet zone.

#include <string>

#include "core/qr.hpp"

namespace corvanel::cli {

// One line per pair of module rows, each ending in a newline.
std::string draw_qr(const QrModules& modules);

}  // namespace corvanel::cli
