/*
 * Runs the character classes and case conversions over all 256 byte values and compares them with
 * listed members or plain arithmetic.
 */
#include "core/ascii.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace corvanel {
namespace {

struct ClassCase {
  const char* name;
  bool (*test)(char);
  std::string_view members;
};

// Every one of the 256 byte values is in a class exactly when it is listed;
// bytes above 0x7f (negative chars) are in none.
TEST(Ascii, ClassesHoldExactlyTheirMembers) {
  const ClassCase cases[] = {
      {"digit", ascii::is_digit, "0123456789"},
      {"octal", ascii::is_octal, "01234567"},
      {"lower hex", ascii::is_lower_hex, "0123456789abcdef"},
      {"hex digit", ascii::is_hex_digit, "0123456789abcdefABCDEF"},
      {"alpha", ascii::is_alpha, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"alnum", ascii::is_alnum, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"},
      {"space", ascii::is_space, " \t\n\v\f\r"},
  };
  for (const ClassCase& c : cases) {
    for (int byte = 0; byte < 256; ++byte) {
      // Where char is signed, 128 to 255 turn negative here, which is how such bytes reach these
      // functions from real text.
      char ch = static_cast<char>(byte);
      // The member views stop before the literal's terminator, so byte 0 is expected in no class.
      EXPECT_EQ(c.test(ch), c.members.find(ch) != std::string_view::npos) << c.name << " " << byte;
    }
  }
}

TEST(Ascii, CaseChangesOnlyTouchLetters) {
  for (int byte = 0; byte < 256; ++byte) {
    char ch = static_cast<char>(byte);
    // Upper and lower case are 32 apart: 'A' is 65 and 'a' is 97. The neighbours '@' and '[' must
    // stay as they are.
    char lower = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch;
    char upper = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
    EXPECT_EQ(ascii::to_lower(ch), lower) << byte;
    EXPECT_EQ(ascii::to_upper(ch), upper) << byte;
  }
}

}  // namespace
}  // namespace corvanel
