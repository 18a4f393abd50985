/*
 * Checks the tray's icon files and its failure paths. Icons are written from one flat colour into
 * a temporary home and read back through read_png, so every expected pixel can be worked out by
 * hand. The failure cases compare the error text too, since it is what tells a user the cause.
 */
#include "desktop/shell/tray_indicator.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/tray/icon.hpp"

namespace corvanel::desktop {
namespace {

struct Pixel {
  int r, g, b, a;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};

// The pixels of a PNG file as GdkPixbuf reads it back.
std::vector<Pixel> read_png(const std::filesystem::path& path) {
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), &error);
  EXPECT_NE(image, nullptr) << (error ? error->message : "");
  if (image == nullptr) return {};
  EXPECT_EQ(gdk_pixbuf_get_width(image), kTrayIconSide);
  EXPECT_EQ(gdk_pixbuf_get_height(image), kTrayIconSide);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(image));
  std::vector<Pixel> out;
  const guchar* bytes = gdk_pixbuf_get_pixels(image);
  for (int y = 0; y < kTrayIconSide; ++y) {
    for (int x = 0; x < kTrayIconSide; ++x) {
      // Steps by the rowstride, since GdkPixbuf may pad a row beyond its width times 4 bytes.
      const guchar* p = bytes + y * gdk_pixbuf_get_rowstride(image) + x * 4;
      out.push_back({p[0], p[1], p[2], p[3]});
    }
  }
  g_object_unref(image);
  return out;
}

TEST(TrayIcons, ThreeLooksWrittenAsPngFiles) {
  // Saturated colours, none grey, all opaque.
  std::vector<unsigned char> rgba;
  for (int i = 0; i < kTrayIconSide * kTrayIconSide; ++i) rgba.insert(rgba.end(), {30, 90, 200, 255});
  daemon::testing::TempHome home;
  const auto folder = home.root() / "runtime" / "tray";
  ASSERT_TRUE(write_tray_icons(folder, rgba));

  for (const auto& p : read_png(folder / "plain.png")) ASSERT_EQ(p, (Pixel{30, 90, 200, 255}));
  // The grey is the mean of the channels, cut to a whole number: (30 + 90 + 200) / 3 gives 106.
  for (const auto& p : read_png(folder / "dimmed.png")) ASSERT_EQ(p, (Pixel{106, 106, 106, 255}));
  const auto dot = read_png(folder / "attention.png");
  ASSERT_EQ(dot.size(), std::size_t(kTrayIconSide * kTrayIconSide));
  for (int i = 0; i < kTrayIconSide * kTrayIconSide; ++i) {
    const int x = i % kTrayIconSide, y = i / kTrayIconSide;
    // A disc around (24, 8): at (31, 8) the sum is 49, inside; at (29, 13) it is 25 + 25 = 50,
    // outside.
    const bool inside = (x - 24) * (x - 24) + (y - 8) * (y - 8) < 50;
    ASSERT_EQ(dot[i], (inside ? Pixel{255, 130, 40, 255} : Pixel{30, 90, 200, 255})) << x << "," << y;
  }
}

TEST(TrayIcons, AFolderThatCannotBeMadeIsTheFailure) {
  daemon::testing::TempHome home;
  std::filesystem::create_directories(home.root());
  // A plain file stands where a parent directory is needed, so the directories cannot be made.
  std::ofstream(home.root() / "file") << "x";
  std::vector<unsigned char> rgba(kTrayIconSide * kTrayIconSide * 4, 0);
  auto written = write_tray_icons(home.root() / "file" / "tray", rgba);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message.rfind((home.root() / "file" / "tray").string() + ": ", 0), 0u)
      << written.error().message;
}

// The failure comes from the loading step, ahead of any GTK call, so no display is needed here.
TEST(IndicatorTray, AMissingLibraryIsTheLoadersError) {
  auto tray = IndicatorTray::create("libcorvanel-no-such-tray.so.1", "/nonexistent", TrayModel{}, [](std::string) {});
  ASSERT_FALSE(tray);
  EXPECT_EQ(tray.error().message,
            "libcorvanel-no-such-tray.so.1: cannot open shared object file: No such file or directory");
}

}  // namespace
}  // namespace corvanel::desktop
