// The shared text helpers: cuts by characters, the label check, the filters
// by character class and the probes of words and JSON values.
#include "daemon/agents/agent_text.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace corvanel::daemon {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(TextHelpers, CutsCountCharacters) {
  // The first character takes two bytes; a cut by bytes would give it alone, without the "a".
  EXPECT_EQ(take_chars("\u00e9ab", 2), "\u00e9a");
  EXPECT_EQ(take_chars("abc", 0), "");
  EXPECT_EQ(take_chars("ab", 5), "ab");
  // Outer spaces go first, and the ellipsis counts towards the limit: "abcdef" cut to 4 is three
  // letters and the ellipsis. A text of exactly the limit stays whole.
  EXPECT_EQ(shorten_text("  abcdef  ", 4), "abc\u2026");
  EXPECT_EQ(shorten_text(repeat("x", 201), 200), repeat("x", 199) + "\u2026");
  EXPECT_EQ(shorten_text(repeat("x", 200), 200), repeat("x", 200));
  EXPECT_EQ(shorten_text("     ", 200), "");
}

TEST(TextHelpers, LabelCheck) {
  struct Case {
    std::string text;
    std::optional<std::string> label;
  };
  // Outer spaces are trimmed, but a control character inside, an ellipsis or invalid UTF-8 refuses
  // the whole label. Length is counted in bytes: 150 pass, while 51 three-byte characters do not.
  const Case cases[] = {
      {" Opus 4.1 ", "Opus 4.1"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"a\tb", std::nullopt},
      {"a\u0085b", std::nullopt},
      {"a\x7f", std::nullopt},
      {"Sonnet\u2026", std::nullopt},
      {repeat("a", 150), repeat("a", 150)},
      {repeat("\u20ac", 51), std::nullopt},  // 153 bytes
      {"bad\xff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(label_check(c.text), c.label) << c.text;
}

TEST(TextHelpers, CharacterFilters) {
  // Tab and line feed stay. Of an escape sequence only the escape character itself goes, so its
  // "[0m" is left behind.
  EXPECT_EQ(strip_control_chars("a\tb\nc\rd\x1b[0m\u0085"), "a\tb\nc" "d[0m");
  EXPECT_EQ(strip_controls_keep_newline("a\tb\nc\r"), "ab\nc");
  EXPECT_EQ(strip_whitespace("a b\u00a0c\u3000d\n"), "abcd");
  // Letters and digits of other scripts count too; the last one kept is an Arabic-Indic digit.
  EXPECT_EQ(keep_alphanumerics("Ab-1 \u00e9\u4e2d\u0663!_"), "Ab1\u00e9\u4e2d\u0663");
  EXPECT_EQ(strip_hyphens("a-b--c"), "abc");
  EXPECT_EQ(keep_token_chars("de_DE.UTF-8", 12), "deDEUTF-8");
  EXPECT_EQ(keep_token_chars("abcdefghijklmnop", 12), "abcdefghijkl");
}

TEST(TextHelpers, FirstWordIsNumber) {
  struct Case {
    std::string text;
    bool number;
  };
  // The first word must be a number as a whole: "12.5 tokens" passes and "12s" does not. An
  // exponent needs digits, and a no-break space separates words like a plain one.
  const Case cases[] = {
      {"  12.5 tokens", true}, {"-3", true},     {"+.5e3 x", true}, {"1.", true},      {"INF", true},
      {"Infinity", true},      {"nan", true},    {"a1 2", false},   {"", false},       {"   ", false},
      {"1e", false},           {".", false},     {"12s", false},    {"1.2.3", false},  {"\u00a012", true},
  };
  for (const auto& c : cases) EXPECT_EQ(first_word_is_number(c.text), c.number) << c.text;
}

TEST(TextHelpers, JsonProbes) {
  auto value = boost::json::parse(R"({"a":1,"patterns":[],"resources":["x"]})");
  EXPECT_EQ(json_member(value, "a"), boost::json::value(1));
  EXPECT_EQ(json_member(value, "b"), std::nullopt);
  EXPECT_EQ(json_member(boost::json::value(3), "a"), std::nullopt);
  // A "patterns" array is used even when it is empty. Only when it is absent or not an array do
  // the "resources" count, and entries that are not strings are left out.
  EXPECT_EQ(opencode_patterns_text(value), "");
  EXPECT_EQ(opencode_patterns_text(boost::json::parse(R"({"resources":["x",2,"y"]})")), "x, y");
  EXPECT_EQ(opencode_patterns_text(boost::json::parse(R"({"patterns":"x","resources":["y"]})")), "y");
  EXPECT_EQ(opencode_patterns_text(boost::json::parse("[]")), "");
}

TEST(TextHelpers, SplitLines) {
  using Lines = std::vector<std::string_view>;
  // A line feed ends a line and does not open another: "\n" is one empty line, "a\r\nb\n" is two
  // lines, and empty text has none.
  EXPECT_EQ(split_lines(""), Lines{});
  EXPECT_EQ(split_lines("a\r\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(split_lines("a\n\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(split_lines("\n"), Lines{""});
}

TEST(TextHelpers, SplitWords) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_words("  a\u00a0b\tc  "), (Words{"a", "b", "c"}));
  EXPECT_EQ(split_words(" \u3000 "), Words{});
}

TEST(TextHelpers, WordLists) {
  // An empty list passes, as no word in it lacks a line feed. The line feed may stand anywhere in
  // a word.
  EXPECT_TRUE(all_have_line_feed({}));
  EXPECT_TRUE(all_have_line_feed({"a\n", "\nb"}));
  EXPECT_FALSE(all_have_line_feed({"a\n", "b"}));
  EXPECT_TRUE(list_contains({"a", "b"}, "b"));
  EXPECT_FALSE(list_contains({"a", "B"}, "b"));
  // Inside single quotes a shell has no escape, so the quote is closed, an escaped quote added and
  // the quoting opened again.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
}

TEST(TextHelpers, ListMoreLines) {
  struct Case {
    std::string line;
    std::string arrow;
  };
  // Only the up and down arrows count, and nothing but spaces may follow "more". The number must
  // fit in 32 bits: 4294967295 is the last one accepted.
  for (const Case& c : std::vector<Case>{
           {"  \u2193 6 more", "\u2193"},
           {"\u2191 12 more  ", "\u2191"},
           {"\u2193 +3 more", "\u2193"},
           {"\u2193 4294967295 more", "\u2193"},
           {"\u2193 4294967296 more", ""},
           {"\u2193 more", ""},
           {"\u2193 3 more lines", ""},
           {"\u2193 x more", ""},
           {"3 more", ""},
           {"\u2192 3 more", ""},
       }) {
    EXPECT_EQ(list_more_arrow(c.line), c.arrow) << c.line;
  }
}

}  // namespace
}  // namespace corvanel::daemon
