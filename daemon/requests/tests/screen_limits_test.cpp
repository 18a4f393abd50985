/*
 * Pins the exact byte where a styled screen stops fitting and where a long history text is cut.
 * The screen cases come in pairs one unit apart, and the history cases are built from
 * kHistoryLimit, so they follow that constant when it changes.
 */
#include "daemon/requests/screen_limits.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvanel::daemon {
namespace {

TEST(ScreenLimits, StyledScreenCountsSixBytesPerEscape) {
  struct Case {
    std::size_t plain;
    std::size_t escapes;
    bool fits;
  };
  // An escape costs six bytes on top of its own: 59793 plain bytes and one escape make 59794 + 6 =
  // 59800, which fits, while 8543 escapes make 8543 * 7 = 59801, which does not.
  for (const Case& c : {Case{59800, 0, true}, Case{59801, 0, false}, Case{59793, 1, true}, Case{59794, 1, false},
                        Case{0, 8542, true}, Case{0, 8543, false}}) {
    std::string screen(c.plain, 'x');
    screen.append(c.escapes, '\x1b');
    EXPECT_EQ(styled_screen_fits(screen), c.fits) << c.plain << " bytes, " << c.escapes << " escapes";
  }
}

TEST(ScreenLimits, HistoryKeepsItsTailFromACharacter) {
  const std::string euro = "\xe2\x82\xac";  // three bytes
  struct Case {
    const char* name;
    std::string text;
    std::size_t kept;
    char first;
  };
  std::string exact(kHistoryLimit, 'a');
  std::string one_over = "b" + exact;
  // The cut lands on the second byte of a three-byte character.
  std::string mid_char = "xx" + euro + std::string(kHistoryLimit - 2, 'c');
  // The cut lands on a lead byte: the character is kept whole.
  std::string at_lead = "x" + euro + std::string(kHistoryLimit - 3, 'c');
  // The mid character text is three bytes over, so the cut falls at index 3, on \x82; that byte
  // and \xac are dropped too, which leaves kHistoryLimit - 2.
  for (const Case& c : {Case{"exact", exact, kHistoryLimit, 'a'}, Case{"one over", one_over, kHistoryLimit, 'a'},
                        Case{"mid character", mid_char, kHistoryLimit - 2, 'c'},
                        Case{"at a lead byte", at_lead, kHistoryLimit, '\xe2'}, Case{"short", "hi", 2, 'h'}}) {
    std::string_view tail = history_tail(c.text);
    EXPECT_EQ(tail.size(), c.kept) << c.name;
    EXPECT_EQ(tail.front(), c.first) << c.name;
    EXPECT_TRUE(c.text.ends_with(tail)) << c.name;
  }
}

}  // namespace
}  // namespace corvanel::daemon
