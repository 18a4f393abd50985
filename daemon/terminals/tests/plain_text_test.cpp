/*
 * Pins the number parsers and the white-space helpers with literal inputs. One table sends the
 * same text through the unsigned 64-bit, unsigned 32-bit and signed 32-bit parsers, so a single
 * row shows where each range ends. The second test runs splitting and end-trimming over blanks
 * that take several UTF-8 bytes.
 */
#include "daemon/terminals/plain_text.hpp"

#include <gtest/gtest.h>

namespace corvanel::daemon {
namespace {

TEST(PlainText, NumbersTakeAPlusSignDigitsOnlyAndNoOverflow) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint32_t> u32;
    std::optional<std::int32_t> i32;
  };
  // The rows sit on the edges: 4294967295 fits u32 but not i32, and 4294967296 fits only u64. The
  // lowest i32 is spelled as a subtraction because the literal 2147483648 does not fit an int.
  const Case cases[] = {
      {"0", 0, 0, 0},
      {"+7", 7, 7, 7},
      {"4294967295", 4294967295u, 4294967295u, std::nullopt},
      {"4294967296", 4294967296u, std::nullopt, std::nullopt},
      {"18446744073709551615", 18446744073709551615u, std::nullopt, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
      {"-2147483648", std::nullopt, std::nullopt, -2147483647 - 1},
      {"-2147483649", std::nullopt, std::nullopt, std::nullopt},
      {"2147483647", 2147483647u, 2147483647u, 2147483647},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt, std::nullopt},
      {"1x", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_u64(c.text), c.u64) << c.text;
    EXPECT_EQ(parse_u32(c.text), c.u32) << c.text;
    EXPECT_EQ(parse_i32(c.text), c.i32) << c.text;
  }
  EXPECT_EQ(parse_u16("65535"), 65535);
  EXPECT_EQ(parse_u16("65536"), std::nullopt);
}

TEST(PlainText, UnicodeWhiteSpaceSeparatesAndTrims) {
  // U+00A0, U+3000 and U+2028 count as white space; U+00E9 is a letter.
  std::string text =
      "\xC2\xA0 12\xE3\x80\x80"
      "34\xE2\x80\xA8\t\xC3\xA9 ";
  // Neighbouring blanks, such as U+2028 followed by a tab, make one gap and yield no empty word.
  auto words = split_space(text);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], "12");
  EXPECT_EQ(words[1], "34");
  EXPECT_EQ(words[2], "\xC3\xA9");
  EXPECT_EQ(trim_space_end(text),
            "\xC2\xA0 12\xE3\x80\x80"
            "34\xE2\x80\xA8\t\xC3\xA9");
  // U+0085 is the two bytes C2 85; both must go, and then the space before them.
  EXPECT_EQ(trim_space_end("a \xC2\x85"), "a");
  EXPECT_EQ(trim_space_end(" \n\t "), "");
}

}  // namespace
}  // namespace corvanel::daemon
