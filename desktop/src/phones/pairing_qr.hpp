#pragma once
// The picture of a pairing link that the add-phone page shows as an image:
// a standalone SVG document of its QR symbol.

#include <string>
#include <string_view>

#include "core/qr.hpp"
#include "core/result.hpp"

namespace corvanel::desktop {

// Pixels per module side.
inline constexpr int kQrModulePixels = 8;

// (modules + 8) × 8 pixels square, the quiet zone included: "#fff" behind,
// the dark modules "#0b0f15".
std::string qr_svg(const QrModules& modules);

// The link's smallest level-L symbol as such a picture; the encoder's
// refusal ("cannot draw the code: …") when none holds it.
Result<std::string> pairing_qr_svg(std::string_view link);

}  // namespace corvanel::desktop
