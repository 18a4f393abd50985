/*
 * Tests how a stored window record and the current monitors become a plan for opening a window.
 * Without a saved frame the size comes from the primary monitor; with one, the frame is kept if
 * enough of it can be reached and is otherwise moved. Cascading and label making are checked on
 * their own, as neither needs a plan.
 */
#include "desktop/src/windows/geometry.hpp"

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <set>

namespace corvanel::desktop {
namespace {

TEST(WindowGeometry, SizesFollowThePrimaryMonitor) {
  struct Case {
    std::optional<Rect> primary;
    Size size;
    Size minimum;
    bool centred;
  };
  // The preferred 1280x820 shrinks to the monitor less 32: 768 - 32 = 736 and 1300 - 32 = 1268. It
  // does not go below the minimum, which is 900x600 or the monitor if smaller, so 800x600 is
  // filled entirely. A shrunk window is centred. A monitor of zero width counts as none.
  const Case cases[] = {
      {Rect{0, 0, 1366, 768}, {1280, 736}, {900, 600}, true},
      {Rect{0, 0, 1920, 1080}, {1280, 820}, {900, 600}, false},
      {Rect{0, 0, 800, 600}, {800, 600}, {800, 600}, true},
      {Rect{0, 0, 1300, 900}, {1268, 820}, {900, 600}, true},
      {std::nullopt, {1280, 820}, {900, 600}, false},
      {Rect{0, 0, 0, 768}, {1280, 820}, {900, 600}, false},
  };
  for (const auto& c : cases) {
    auto plan = plan_window(Win{.id = "w-1"}, Monitors{.primary = c.primary, .all = {}});
    EXPECT_EQ(plan.size, c.size) << (c.primary ? c.primary->w : -1);
    EXPECT_EQ(plan.minimum, c.minimum);
    EXPECT_EQ(plan.centred, c.centred);
    EXPECT_EQ(plan.frame, std::nullopt);
    EXPECT_EQ(plan.label, "w-1");
  }
}

TEST(WindowGeometry, ASavedFrameIsKeptOrBroughtOntoAMonitor) {
  const Rect one{0, 0, 1920, 1080};
  const Rect left{-1280, 0, 1280, 1024};
  struct Case {
    const char* name;
    Frame saved;
    Monitors monitors;
    Frame placed;
  };
  // A frame stays if 80 pixels of its width are on a monitor (1920 - 1840 = 80; 1841 leaves 79)
  // and its top can be reached. Otherwise it is cut to the monitor's size and centred: (1920 -
  // 1280) / 2 = 320 and (1080 - 820) / 2 = 130. On the left monitor the origin is added: -1280 +
  // (1280 - 1000) / 2 = -1140.
  const Case cases[] = {
      {"inside", {100, 100, 1280, 820}, {one, {one}}, {100, 100, 1280, 820}},
      {"x = -2000", {-2000, 100, 1280, 820}, {one, {one}}, {320, 130, 1280, 820}},
      {"larger than the monitor", {-3000, 0, 2500, 1200}, {one, {one}}, {0, 0, 1920, 1080}},
      {"top 20 above the monitor", {100, -20, 1280, 820}, {one, {one}}, {320, 130, 1280, 820}},
      {"title bar below the bottom", {100, 1060, 1280, 820}, {one, {one}}, {320, 130, 1280, 820}},
      {"80 across the edge", {1840, 100, 1280, 820}, {one, {one}}, {1840, 100, 1280, 820}},
      {"79 across the edge", {1841, 100, 1280, 820}, {one, {one}}, {320, 130, 1280, 820}},
      {"on the second monitor", {-1200, 50, 1000, 700}, {one, {left, one}}, {-1200, 50, 1000, 700}},
      {"moved onto the primary, listed second", {5000, 50, 1000, 700}, {one, {left, one}}, {460, 190, 1000, 700}},
      {"no primary: the first listed", {5000, 50, 1000, 700}, {std::nullopt, {left, one}}, {-1140, 162, 1000, 700}},
      {"no monitors", {-2000, 100, 1280, 820}, {std::nullopt, {}}, {-2000, 100, 1280, 820}},
  };
  for (const auto& c : cases) {
    auto plan = plan_window(Win{.id = "w-1", .frame = c.saved}, c.monitors);
    ASSERT_TRUE(plan.frame) << c.name;
    EXPECT_EQ(*plan.frame, c.placed) << c.name;
    EXPECT_EQ(plan.size, (Size{c.placed.w, c.placed.h})) << c.name;
    EXPECT_FALSE(plan.centred) << c.name;
  }
}

// A saved 500x400 is below the minimum of 900x600 and is still kept as the size; the minimum is
// not lowered to match.
TEST(WindowGeometry, FlagsCarryOverAndTheMinimumStays) {
  auto plan = plan_window(Win{.id = "w-2", .frame = Frame{0, 0, 500, 400}, .fullscreen = true, .maximized = true},
                          Monitors{Rect{0, 0, 1366, 768}, {Rect{0, 0, 1366, 768}}});
  EXPECT_TRUE(plan.fullscreen);
  EXPECT_TRUE(plan.maximized);
  EXPECT_EQ(plan.minimum, (Size{900, 600}));
  EXPECT_EQ(plan.size, (Size{500, 400}));
}

// Both coordinates move by 28 and the size stays; without a source frame there is nothing to
// cascade from.
TEST(WindowGeometry, ANewWindowCascadesFromItsSource) {
  EXPECT_EQ(cascaded(Frame{100, 100, 1000, 700}), (Frame{128, 128, 1000, 700}));
  EXPECT_EQ(cascaded(std::nullopt), std::nullopt);
}

TEST(WindowGeometry, LabelsAreTwelveLowerCaseHexDigits) {
  // 0x00 and 0x09 show that each byte keeps its leading zero, and 0xCD that letters come out in
  // lower case.
  std::array<std::uint8_t, 6> bytes{0x00, 0xab, 0xCD, 0x10, 0xff, 0x09};
  EXPECT_EQ(window_label(bytes), "w-00abcd10ff09");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string label = new_window_label();
    EXPECT_TRUE(std::regex_match(label, std::regex("w-[0-9a-f]{12}"))) << label;
    seen.insert(label);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace corvanel::desktop
