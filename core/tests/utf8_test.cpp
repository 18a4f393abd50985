/*
 * Checks the UTF-8 helpers mostly by tables of input and expected output. The first tests cover
 * decoding, validity and encoding, later ones trimming and cutting, and the rest the filters for
 * text from outside. Many inputs sit on an edge: a truncated sequence, a limit inside a character,
 * or the first code point past a range. The tests share no state beyond the constant for the
 * replacement character.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvanel {
namespace {

// U+FFFD in UTF-8, three bytes long, so lossy decoding can make a text longer.
const std::string kFffd = "\xef\xbf\xbd";

struct LossyCase {
  std::string input;
  std::string expected;
};

TEST(Utf8, LossyDecodingReplacesEachMaximalIllFormedSubpart) {
  // A second byte that its lead does not allow ends the sequence at once: E0 must be followed by
  // A0 to BF, so in E0 80 AF the lead and both stray continuation bytes give three replacements.
  // Some literals are split in two because a hex escape would otherwise take in a following letter
  // such as b or e.
  const LossyCase cases[] = {
      {"plain", "plain"},
      {"gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80", "gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80"},
      {"a\xff" "b", "a" + kFffd + "b"},
      // A truncated three-byte sequence is one replacement, not two.
      {"\xe2\x82" "x", kFffd + "x"},
      {"\xe2\x82", kFffd},
      // Overlong forms, surrogates and values above U+10FFFF.
      {"\xc0\xaf", kFffd + kFffd},
      {"\xe0\x80\xaf", kFffd + kFffd + kFffd},
      {"\xed\xa0\x80", kFffd + kFffd + kFffd},
      {"\xf4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      // A lone continuation byte, and a lead byte followed by a new lead.
      {"\x80", kFffd},
      {"\xc3\xc3\xa9", kFffd + "\xc3\xa9"},
      {"\xf0\x9f\x98", kFffd},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::decode_lossy(c.input), c.expected) << testing::PrintToString(c.input);
    // Lossy decoding leaves valid text unchanged and alters ill-formed text, so one table checks
    // both functions.
    EXPECT_EQ(utf8::is_valid(c.input), c.input == c.expected) << testing::PrintToString(c.input);
  }
}

TEST(Utf8, PrefixWithinEndsWhereACharacterStarts) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string want;
  };
  // Limits are in bytes: U+00E9 takes two and U+1F600 four, so a limit of 4 on the second emoji
  // case falls inside the emoji and leaves just "a", while 5 keeps it whole.
  const std::vector<Case> cases{
      {"abc", 5, "abc"},       {"abc", 3, "abc"},           {"abc", 2, "ab"},
      {"a\u00e9", 2, "a"},     {"a\U0001F600b", 4, "a"},    {"a\U0001F600b", 5, "a\U0001F600"},
      {"\u00e9", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::prefix_within(c.text, c.limit), c.want) << c.text << " " << c.limit;
}

// One set of control characters for every filter: C0, DEL and C1.
TEST(Utf8, ControlCharactersAreC0DelAndC1) {
  // The pairs 1F/20, 7E/7F and 9F/A0 stand on both sides of the range edges. U+2028 breaks lines
  // but is not a control character.
  const std::pair<char32_t, bool> cases[] = {{0x00, true},  {0x1F, true},  {0x20, false}, {0x7E, false},
                                             {0x7F, true},  {0x85, true},  {0x9F, true},  {0xA0, false},
                                             {0x2028, false}, {0x1F600, false}};
  for (auto [code_point, control] : cases) EXPECT_EQ(utf8::is_control(code_point), control) << static_cast<std::uint32_t>(code_point);
}

TEST(Utf8, AppendWritesEveryLength) {
  std::string out;
  // These code points need 1, 2, 3, 4 and 4 bytes; the last is the highest in Unicode.
  for (char32_t cp : {U'\x24', U'\xa2', U'\x20ac', U'\x10348', U'\x10ffff'}) utf8::append(out, cp);
  EXPECT_EQ(out, "\x24\xc2\xa2\xe2\x82\xac\xf0\x90\x8d\x88\xf4\x8f\xbf\xbf");
  EXPECT_TRUE(utf8::is_valid(out));
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(utf8::trim(" \t\n word \r\n"), "word");
  // E2 80 A8 is U+2028 and E3 80 80 is U+3000, so the trim must recognise multi-byte white space
  // at both ends.
  EXPECT_EQ(utf8::trim("\xe2\x80\xa8" "a b" "\xe3\x80\x80"), "a b");
  EXPECT_EQ(utf8::trim("   "), "");
  EXPECT_EQ(utf8::trim(""), "");
  // U+200B (zero width space) is not white space; ill-formed bytes stop the trim.
  EXPECT_EQ(utf8::trim("\xe2\x80\x8b" "a"), "\xe2\x80\x8b" "a");
  EXPECT_EQ(utf8::trim(" \x80 "), "\x80");
  // A bare A0 is a stray continuation byte, not the no-break space U+00A0, so it stays and also
  // shields the space before it.
  EXPECT_EQ(utf8::trim("a \xa0"), "a \xa0");
}

TEST(Utf8, SingleSpacedJoinsWordsWithOneSpace) {
  // U+00A0 and U+3000 count as white space too, so the pair between words becomes one plain space.
  EXPECT_EQ(utf8::single_spaced("  two\t\n words\u00a0\u3000here  "), "two words here");
  EXPECT_EQ(utf8::single_spaced(" \u2003 "), "");
  EXPECT_EQ(utf8::single_spaced("one"), "one");
}

TEST(Utf8, WithoutControlsDropsC0C1AndDelOnly) {
  // Just the escape byte of the terminal sequence goes; its printable rest, [2J, stays. Tab and
  // newline leave no space behind.
  EXPECT_EQ(utf8::without_controls("a\tb\nc\x1b[2Jd\x7f"), "abc[2Jd");
  EXPECT_EQ(utf8::without_controls("x\xc2\x85y\xc2\x9f\xc2\xa0z"), "xy\xc2\xa0z");  // NEL and U+009F go, NBSP stays
  EXPECT_EQ(utf8::without_controls("caf\xc3\xa9 \xf0\x9f\x93\xb1"), "caf\xc3\xa9 \xf0\x9f\x93\xb1");
  EXPECT_EQ(utf8::without_controls("\x01\x02"), "");
}

TEST(Utf8, ShownTextHasNoControlOrFormatCharacters) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      // "Acme" with a right-to-left override that would show "evil" reversed after it.
      {"Acme\u202Elive\u202C", "Acmelive"},
      {"a\u2066b\u2069c\u200Bd\u200Fe\uFEFF", "abcde"},
      {"soft\u00ADhyphen, tag\U000E0041s", "softhyphen, tags"},
      {"line\nfeed\x1b[31m\xc2\x85", "linefeed[31m"},
      {"caf\xc3\xa9 \xf0\x9f\x93\xb1 \xe2\x80\x8e", "caf\xc3\xa9 \xf0\x9f\x93\xb1 "},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  // Controls and format characters vanish without a trace, whereas an ill-formed byte leaves a
  // visible U+FFFD.
  for (const auto& c : cases) EXPECT_EQ(utf8::shown(c.text), c.shown) << c.text;
  EXPECT_TRUE(utf8::is_format(0x202E));
  // U+E007F is the last code point of the highest range in the table behind is_format.
  EXPECT_TRUE(utf8::is_format(0xE007F));
  EXPECT_FALSE(utf8::is_format(0x202F));  // a narrow no-break space is a space
  EXPECT_FALSE(utf8::is_format('a'));
}

TEST(Utf8, LogValuesAreEscapedAndCut) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"wss://relay.example", "wss://relay.example"},
      {"a\nrejected a connection: forged", "a\\x0arejected a connection: forged"},
      {"\x1b[2J\x7f\r", "\\x1b[2J\\x7f\\x0d"},
      {"x\xc2\x85y", "x\\u{85}y"},
      {"a\\x0a", "a\\\\x0a"},  // a written escape stays told apart from a real one
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xef\xbf\xbd"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::log_value(c.text), c.shown) << c.text;

  // 200 characters, not bytes, are kept; a 10,000-character value is cut.
  EXPECT_EQ(utf8::log_value(std::string(200, 'p')), std::string(200, 'p'));
  // Each U+00E9 is two bytes, so a limit counted in bytes would keep 100 of them instead of 200.
  std::string long_place;
  for (int i = 0; i < 10000; ++i) long_place += "\xc3\xa9";
  std::string cut = utf8::log_value(long_place);
  // The 200 characters kept and the ellipsis.
  EXPECT_EQ(utf8::char_count(cut), 201u);
  EXPECT_TRUE(cut.ends_with("…"));
  // The limit counts characters of the input, not of the output: 200 newlines become 200 four-byte
  // escapes, 800 bytes before the ellipsis.
  EXPECT_EQ(utf8::log_value(std::string(10000, '\n')).size(), 200 * 4 + std::string("…").size());
}

TEST(Utf8, ShortenCountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  // The ellipsis counts towards the limit, so "builds" at 5 keeps four letters. Trimming comes
  // first, which is why "  build  " fits whole.
  const Case cases[] = {
      {"  build  ", 5, "build"},
      {"builds", 5, "buil\u2026"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9", 5, "\u00e9\u00e9\u00e9\u00e9\u00e9"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 5, "\u00e9\u00e9\u00e9\u00e9\u2026"},
      {"\U0001F600\U0001F600\U0001F600", 2, "\U0001F600\u2026"},
      {"", 3, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8::shorten_text(c.text, c.limit), c.expected) << c.text;
  EXPECT_EQ(utf8::char_count("a\u00e9\U0001F600"), 3u);
  // Outside the Basic Multilingual Plane a character is two UTF-16 units.
  EXPECT_EQ(utf8::utf16_length("a\u00e9\U0001F600"), 4u);
}

}  // namespace
}  // namespace corvanel
