/*
 * Checks tray_icon_pixels pixel by pixel against a made-up picture: Plain returns it as it is,
 * Dimmed greys it, and Attention paints a dot over it.
 */
#include "desktop/src/tray/icon.hpp"

#include <gtest/gtest.h>

namespace corvanel::desktop {
namespace {

// A coloured, half transparent picture that differs at every pixel.
std::vector<unsigned char> picture() {
  std::vector<unsigned char> rgba;
  for (int i = 0; i < kTrayIconSide * kTrayIconSide; ++i) {
    // The periods differ per channel, so swapped channels or shifted pixels show up. Pixel 300 is
    // (49, 180, 155, 44).
    rgba.insert(rgba.end(), {static_cast<unsigned char>(i % 251), static_cast<unsigned char>(i % 7 * 30),
                             static_cast<unsigned char>(255 - i % 200), static_cast<unsigned char>(i % 256)});
  }
  return rgba;
}

TEST(TrayIcon, EachLookChangesOnlyItsPixels) {
  const auto source = picture();
  EXPECT_EQ(tray_icon_pixels(source, TrayLook::Plain), source);

  const auto dimmed = tray_icon_pixels(source, TrayLook::Dimmed);
  const auto dot = tray_icon_pixels(source, TrayLook::Attention);
  int orange = 0;
  for (int y = 0; y < kTrayIconSide; ++y) {
    for (int x = 0; x < kTrayIconSide; ++x) {
      const std::size_t at = static_cast<std::size_t>(y * kTrayIconSide + x) * 4;
      const unsigned char* s = &source[at];
      const unsigned char* d = &dimmed[at];
      // The plain average, rounded down, with alpha kept: (49, 180, 155, 44) becomes (128, 128,
      // 128, 44).
      const int grey = (s[0] + s[1] + s[2]) / 3;
      ASSERT_EQ((std::vector<int>{d[0], d[1], d[2], d[3]}), (std::vector<int>{grey, grey, grey, s[3]})) << x << "," << y;
      const unsigned char* a = &dot[at];
      // Squared distance from the centre (24, 8): (31, 8) gives 49 and is inside, (31, 9) gives 50
      // and is not.
      const bool inside = (x - 24) * (x - 24) + (y - 8) * (y - 8) < 50;
      const std::vector<int> want =
          inside ? std::vector<int>{255, 130, 40, 255} : std::vector<int>{s[0], s[1], s[2], s[3]};
      ASSERT_EQ((std::vector<int>{a[0], a[1], a[2], a[3]}), want) << x << "," << y;
      orange += inside;
    }
  }
  // The dot sits whole inside the picture: its radius is under 7.1.
  EXPECT_EQ(orange, 149);
}

}  // namespace
}  // namespace corvanel::desktop
