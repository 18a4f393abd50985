/*
 * Copies the icon and recolours the copy pixel by pixel, so the input stays untouched and Plain
 * returns it unchanged.
 */
#include "desktop/src/tray/icon.hpp"

namespace corvanel::desktop {

std::vector<unsigned char> tray_icon_pixels(std::span<const unsigned char> rgba, TrayLook look) {
  std::vector<unsigned char> out(rgba.begin(), rgba.end());
  for (std::size_t i = 0; i + 4 <= out.size(); i += 4) {
    unsigned char* p = &out[i];
    if (look == TrayLook::Dimmed) {
      const auto grey = static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3);
      p[0] = p[1] = p[2] = grey;
    } else if (look == TrayLook::Attention) {
      // Offsets from the dot's centre at column 24, row 8: i = 1120 is pixel 280, which gives x =
      // 0 and y = 0.
      const int x = static_cast<int>(i / 4 % kTrayIconSide) - 24;
      const int y = static_cast<int>(i / 4 / kTrayIconSide) - 8;
      if (x * x + y * y < 50) {
        p[0] = 255;
        p[1] = 130;
        p[2] = 40;
        p[3] = 255;
      }
    }
  }
  return out;
}

}  // namespace corvanel::desktop
