#include "daemon/history/screen_readers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvanel::history {
namespace {

TEST(ScreenReaders, OpencodeInputBox) {
  const std::string box = "answer\n┃ fix the\n┃ tests\n╹▀▀▀▀▀▀▀\nstatus\n";
  EXPECT_EQ(input_box_text(AgentKind::opencode, box), "┃ fix the\n┃ tests");
  EXPECT_EQ(input_box_text(AgentKind::opencode, "text\n╹▀▀▀▀▀▀\n"), "");
  EXPECT_EQ(input_box_text(AgentKind::opencode, "no box here\n"), std::nullopt);
  EXPECT_FALSE(input_box_missing(AgentKind::opencode, box));
  EXPECT_TRUE(input_box_missing(AgentKind::opencode, "no box here\n"));
  EXPECT_FALSE(input_box_missing(AgentKind::claude, "   ────────────\n > \n"));
  EXPECT_TRUE(input_box_missing(AgentKind::claude, "plain text\n"));
}

TEST(ScreenReaders, PastesShowByTheirFirstLettersAndDigits) {
  struct Case {
    std::string text, message;
    bool want;
  };
  const std::vector<Case> cases{
      {"[Pasted text #1 +20 lines]", "anything at all", true},
      {"> run the te", "run the tests now please", false},
      {"> run the tests n", "run the tests now please", true},
      {"> r-u-n t.h.e tests", "run thetests", true},
      {"", "!!!", true},
  };
  for (const auto& c : cases) EXPECT_EQ(screen_shows_paste(c.text, c.message), c.want) << c.text;
}

TEST(ScreenReaders, TopicsFromTitles) {
  struct Case {
    AgentKind agent;
    std::string title, want;
  };
  const std::vector<Case> cases{
      {AgentKind::claude, "✳ Claude Code", ""},
      {AgentKind::claude, " ✳ Fix the parser ", "Fix the parser"},
      {AgentKind::claude, "✳✳ Fix", ""},
      {AgentKind::claude, "Fix the parser", ""},
      {AgentKind::opencode, "OC | Fix   the\tparser", "Fix the parser"},
      {AgentKind::opencode, "Fix", ""},
      {AgentKind::claude, "✳ " + std::string(300, 'a'), std::string(200, 'a') + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(topic_from_title(c.agent, c.title), c.want) << c.title;
}

TEST(ScreenReaders, AnAnswerShownInTheLastEightRows) {
  ConversationState state = new_conversation_state();
  put_row(state, text_row("a0", "agent", "The tests pass now, all forty of them."));
  for (int i = 1; i <= 8; ++i) put_row(state, text_row("u" + std::to_string(i), "user", "next"));
  EXPECT_FALSE(screen_ends_recent_answer(state, "all forty of them.\n")) << "nine rows back";
  put_row(state, text_row("a9", "agent", "The tests pass now, all forty of them."));
  EXPECT_TRUE(screen_ends_recent_answer(state, "…pass now, all forty of them.\n"));
  EXPECT_FALSE(screen_ends_recent_answer(state, "  \n"));
}

TEST(ScreenReaders, QuestionComparisonsAndSessionOnly) {
  Question a{.asks = "Pick", .about = "☒ one\n☐ two", .choices = {{1, "one", true}}};
  Question b = a;
  b.about = "☐ one\n☐ two";
  EXPECT_TRUE(same_ignoring_checkmarks(a, b));
  b.about = "☐ one\n☐ three";
  EXPECT_FALSE(same_ignoring_checkmarks(a, b));
  EXPECT_TRUE(question_has_choice(a, 1, "one"));
  EXPECT_FALSE(question_has_choice(a, 2, "one"));
  auto split = split_session_only("Set model to `opus` for this session only (x)");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, "Set model to `opus");
  EXPECT_EQ(split->second, " (x)");
  EXPECT_FALSE(split_session_only("Set model to opus"));
}

}  // namespace
}  // namespace corvanel::history
