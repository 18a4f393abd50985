/*
 * Pins the exact JSON text of chat rows, turns and questions, and the helpers that clean, shorten
 * and compare their text. A row can be written straight to a string or built as a JSON value; both
 * are held to one expected text, so a new key has to go into both at the same place. A row's empty
 * or false fields are left out.
 */
#include "daemon/history/chat_row.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace corvanel::history {
namespace {

TEST(ChatRow, WritesOnlyTheKeysThatHoldSomethingInTheirOrder) {
  const ChatRow plain{.id = "a", .kind = "user", .text = "hi"};
  const ChatRow full{.id = "b",
                     .kind = "tool",
                     .text = "t\"x",
                     .title = "$ ls",
                     .state = "ok",
                     .files = {"/x", "y"},
                     .cut = true,
                     .code = "login"};
  const std::pair<ChatRow, std::string> cases[] = {
      {plain, R"({"id":"a","kind":"user","text":"hi"})"},
      {full, R"({"id":"b","kind":"tool","text":"t\"x","title":"$ ls","state":"ok","files":["/x","y"],"cut":true,"code":"login"})"},
  };
  for (const auto& [row, expected] : cases) {
    std::string written;
    write_chat_row(row, written);
    EXPECT_EQ(written, expected);
    // The value form carries the same keys in the same order.
    EXPECT_EQ(boost::json::serialize(chat_row_to_value(row)), expected);
  }
}

TEST(ChatRow, TurnQuestionAndChoiceValues) {
  EXPECT_EQ(boost::json::serialize(turn_to_value({.on = true, .secs = 12})), R"({"on":true,"secs":12})");
  EXPECT_EQ(boost::json::serialize(turn_to_value({.on = false, .secs = 1, .verb = "Thinking", .tokens = "3k"})),
            R"({"on":false,"secs":1,"verb":"Thinking","tokens":"3k"})");
  // answerable is set here but must not show up in the JSON, while marked is written even when
  // false.
  const Question q{.asks = "Go?", .about = "box", .choices = {{1, "Yes", true}, {2, "No", false}}, .more = true,
                   .answerable = true};
  EXPECT_EQ(boost::json::serialize(question_to_value(q)),
            R"({"asks":"Go?","about":"box","choices":[{"n":1,"label":"Yes","marked":true},{"n":2,"label":"No","marked":false}],"more":true})");
}

TEST(CleanAndCut, Table) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  // The limit counts bytes but does not split a character: in "éèê" with limit 3, é takes 2 bytes
  // and è would reach 4, so only é stays. The ellipsis comes on top of the limit, and "abc   "
  // gets none because only spaces were cut off. An escape sequence that is not finished, as in the
  // fifth case, is dropped whole.
  const Case cases[] = {
      {"\x1b[1;31mword\x1b[0m\r\n", 100, "word"},
      {"\tlead", 100, "\tlead"},
      {"a\x1b]0;title", 100, "a0;title"},
      {"a\x1b", 100, "a"},
      {"a\x1b[12", 100, "a"},
      {"x\x07y\x7f" "z\xc2\x85w", 100, "xyzw"},
      {"abcdef", 3, "abc…"},
      {"abc   ", 3, "abc"},
      {"x", 0, "…"},
      {"", 5, ""},
      {"       abc", 3, ""},
      {"éèê", 3, "é…"},
      {"line\n\u3000", 100, "line"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_and_cut(c.text, c.limit), c.expected) << c.text;
}

TEST(SameIgnoringWhitespace, Table) {
  EXPECT_TRUE(same_ignoring_whitespace("fix the bug\n", "fixthebug"));
  // A no-break space counts as white space too.
  EXPECT_TRUE(same_ignoring_whitespace(" a\u00a0b ", "ab"));
  EXPECT_FALSE(same_ignoring_whitespace("fix the bugs", "fixthebug"));
  EXPECT_FALSE(same_ignoring_whitespace("ab", "abc"));
  EXPECT_TRUE(same_ignoring_whitespace("", "  \n"));
}

TEST(SameChoices, ComparesNumberMarkAndLabel) {
  const std::vector<Choice> a{{1, "Yes", true}, {2, "No", false}};
  EXPECT_TRUE(same_choices(a, a));
  EXPECT_FALSE(same_choices(a, {{1, "Yes", false}, {2, "No", false}}));
  EXPECT_FALSE(same_choices(a, {{1, "Yes", true}, {3, "No", false}}));
  // Labels must agree in letter case.
  EXPECT_FALSE(same_choices(a, {{1, "Yes", true}, {2, "no", false}}));
}

}  // namespace
}  // namespace corvanel::history
