#include "cli/qr_drawing.hpp"

#include <gtest/gtest.h>

namespace corvanel::cli {
namespace {

const std::string kOn = "\x1b[38;5;16;48;5;231m";
const std::string kOff = "\x1b[0m\n";

TEST(QrDrawing, TwoModuleRowsPerLineInsideTheQuietZone) {
  // A 3-module symbol: dark diagonal. With the zone: 11 modules, 6 lines.
  QrModules modules{3, {true, false, false, false, true, false, false, false, true}};
  std::string blank(11, ' ');
  std::string expected = kOn + blank + kOff + kOn + blank + kOff;
  expected += kOn + "    \u2580\u2584     " + kOff;  // rows 4 and 5
  expected += kOn + "      \u2580    " + kOff;                // row 6, then light row 7
  expected += kOn + blank + kOff + kOn + blank + kOff;
  EXPECT_EQ(draw_qr(modules), expected);
}

TEST(QrDrawing, FullBlockWhereBothRowsAreDark) {
  QrModules modules{1, {true}};
  std::string drawn = draw_qr(modules);
  // 9 modules: 5 lines; the dark module is row 4, the upper half of line 2.
  EXPECT_NE(drawn.find(kOn + "    \u2580    " + kOff), std::string::npos);
  QrModules pair{2, {true, false, true, true}};
  EXPECT_NE(draw_qr(pair).find(kOn + "    \u2588\u2584    " + kOff), std::string::npos);
}

TEST(QrDrawing, AnEncodedCodeDrawsOneLinePerTwoModuleRows) {
  std::string code = "corvanel://pair?v=1&r=wss://relay.example&h=h1&k=" + std::string(64, 'a') + "&s=" +
                     std::string(32, 'b') + "&t=token";
  auto modules = encode_qr(code);
  ASSERT_TRUE(modules.ok()) << modules.error().message;
  ASSERT_EQ(modules->width, 49);
  std::string drawn = draw_qr(*modules);
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), '\n'), (49 + 8 + 1) / 2);
}

}  // namespace
}  // namespace corvanel::cli
