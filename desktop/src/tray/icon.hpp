#pragma once
// The tray icon's three looks, drawn from the program's 32 × 32 RGBA icon:
// Plain as it ships, Dimmed in grey, Attention with an orange dot in the
// upper right.

#include <span>
#include <vector>

#include "desktop/src/tray/menu.hpp"

namespace corvanel::desktop {

inline constexpr int kTrayIconSide = 32;

// `rgba` holds kTrayIconSide² pixels, row by row.
std::vector<unsigned char> tray_icon_pixels(std::span<const unsigned char> rgba, TrayLook look);

}  // namespace corvanel::desktop
