/*
 * Checks how the text of a terminal screen is turned into a question with numbered choices.
 * question_choices takes the whole screen and gives no value when no choice list is open on it; a
 * small helper flattens the choices it found into one string, so that a screen and its result fit
 * in one table row. The later tests also call the helpers for single lines and words, which join
 * wrapped text, measure width in columns and take a choice line apart.
 */
#include "daemon/agents/choice_lists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvanel::daemon {
namespace {

// Gives "1*=Yes;2=No;" for two choices with the pointer on the first. A label with a second column
// holds a line feed before that column's text.
std::string labels(const Question& q) {
  std::string out;
  for (const auto& c : q.choices) {
    out += std::to_string(c.n) + (c.marked ? "*" : "") + "=" + c.label + ";";
  }
  return out;
}

TEST(ChoiceLists, ScreensAndWhatTheyAsk) {
  struct Case {
    std::string name;
    std::string screen;
    std::optional<std::string> choices;
    std::string asks;
    bool more = false;
    bool answerable = true;
  };
  const std::string rule(100, '-');
  // A list that goes on above or below the screen is still read, but `more` is set and it cannot
  // be answered. A list that starts at 3 counts only with the up arrow above it. "Submit" has no
  // number on the screen and gets the next one, 3.
  const std::vector<Case> cases{
      {"pointer and indented second choice", "Do you want to proceed?\n❯ 1. Yes\n  2. No\n", "1*=Yes;2=No;",
       "Do you want to proceed?"},
      {"no pointer is an answer, not a question", "Steps:\n1. Build\n2. Test\n", std::nullopt, ""},
      {"a list from 3 without the up arrow", "Pick\n❯ 3. C\n  4. D\n", std::nullopt, ""},
      {"a scrolled list", "Pick\n↑\n❯ 3. C\n  4. D\n", "3*=C;4=D;", "Pick", true, false},
      {"a list that goes on below", "Pick\n❯ 1. A\n  2. B\n↓\n", "1*=A;2=B;", "Pick", true, false},
      {"a list that ends in \"↓ N more\"", "Pick\n❯ 1. A\n  2. B\n  ↓ 6 more\n", "1*=A;2=B;", "Pick", true, false},
      {"two columns", "Pick\n❯ 1. Opus    Most capable\n  2. Sonnet  Fast\n",
       "1*=Opus\nMost capable;2=Sonnet\nFast;", "Pick"},
      {"skipped numbers end the list", "Pick\n❯ 1. A\n  2. B\n  4. D\n", "1*=A;2=B;", "Pick"},
      {"nothing above", "❯ 1. A\n  2. B\n", "1*=A;2=B;", "A choice is asked for"},
      {"a box edge above", "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\n❯ 1. A\n  2. B\n", "1*=A;2=B;",
       "A choice is asked for"},
      {"check boxes end in Submit", "Which?\n❯ 1. [ ] A\n  2. [ ] B\n  Submit\n", "1*=[ ] A;2=[ ] B;3=Submit;",
       "Which?"},
  };
  for (const auto& c : cases) {
    auto read = question_choices(c.screen);
    ASSERT_EQ(read.has_value(), c.choices.has_value()) << c.name;
    if (!read) continue;
    EXPECT_EQ(labels(read->question), *c.choices) << c.name;
    EXPECT_EQ(read->question.asks, c.asks) << c.name;
    EXPECT_EQ(read->question.more, c.more) << c.name;
    EXPECT_EQ(read->question.answerable, c.answerable) << c.name;
  }
}

TEST(ChoiceLists, TheQuestionsBlockAndItsSize) {
  auto read = question_choices("╭────╮\n    Edit file?\n\n      a.cpp changed\n❯ 1. Yes\n  2. No\n");
  ASSERT_TRUE(read);
  // The indent shared by the block, four spaces, is taken off, so the line indented by six keeps
  // two. The box edge is not part of the block and comes back as line_above.
  EXPECT_EQ(read->question.about, "Edit file?\n\n  a.cpp changed");
  EXPECT_EQ(read->line_above, "╭────╮");
  std::string tall;
  // With 31 lines of text above the choices the list is still read, but no longer offered for an
  // answer.
  for (int i = 0; i < 31; ++i) tall += "line " + std::to_string(i) + "\n";
  read = question_choices(tall + "❯ 1. Yes\n  2. No\n");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->question.answerable);
}

TEST(ChoiceLists, WrappedLabelsJoinAndHyphensStay) {
  const std::string wide(70, 'x');
  auto read = question_choices("Pick\n❯ 1. " + wide + " long-\n     word\n  2. B\n");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->question.choices[0].label, wide + " long-word");
  std::string text = "fix";
  // Latin words are joined with a space, Chinese characters without one.
  append_word(text, "the");
  EXPECT_EQ(text, "fix the");
  text = "漢";
  append_word(text, "字");
  EXPECT_EQ(text, "漢字");
  EXPECT_EQ(display_width("a漢🙂"), 5u);
}

TEST(ChoiceLists, ChoiceLinesAndScreenLines) {
  auto line = parse_choice_line("  ›❯ 12. Label  the  note");
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->marked);
  EXPECT_EQ(line->number, 12u);
  EXPECT_EQ(line->label, "Label");
  EXPECT_EQ(line->description, "the note");
  // Columns count from 0 and by characters: two spaces, two pointers, a space, "12." and a space
  // put the label at 9. The two spaces after it start the description.
  EXPECT_EQ(line->label_column, 9u);
  EXPECT_EQ(line->description_column, 16u);
  EXPECT_FALSE(parse_choice_line("1.Label"));
  EXPECT_FALSE(parse_choice_line("99999999999. Label"));
  // A border at the very start is dropped, while an indented one becomes a space, so "inner" keeps
  // its column.
  EXPECT_EQ(clean_screen_line("│  text  │"), "  text");
  EXPECT_EQ(clean_screen_line("  │ inner"), "    inner");
}

}  // namespace
}  // namespace corvanel::daemon
