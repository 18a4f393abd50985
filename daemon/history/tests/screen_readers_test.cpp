/*
 * Feeds terminal screens, captured or typed in place, to the functions that work out what an agent
 * is showing: a question with choices, an input box, a paste, a topic in the title, the end of an
 * answer. Screens are passed as text with one row per line, and most tests are tables whose rows
 * differ in one detail, so that a failure points at the rule concerned. The agent kind is passed
 * along because the same text can mean different things: a list that counts as answerable for
 * Claude is only reported for Codex or opencode. Captures keep their escape codes for the styled
 * reader and lose them before the plain ones.
 */
#include "daemon/history/screen_readers.hpp"

#include "daemon/agents/opencode/screen.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace corvanel::history {
namespace {

std::string read_screen(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A capture that cannot be opened fails here under its path; the test goes on with an empty
  // screen, so later failures may follow from this one.
  EXPECT_TRUE(in) << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string claude_screen(const std::string& name) {
  return read_screen(std::filesystem::path(CLAUDE_SCREENS) / (name + ".txt"));
}
std::string codex_screen(const std::string& name) {
  return read_screen(std::filesystem::path(CODEX_SCREENS) / (name + ".txt"));
}

std::string rule(std::size_t n = 80) {
  std::string out;
  // The line character takes three bytes in UTF-8, so it is appended as a string; n counts
  // columns, not bytes.
  for (std::size_t i = 0; i < n; ++i) out += "─";
  return out;
}

TEST(ScreenQuestion, WhatEachAgentsScreenAsks) {
  struct Case {
    std::string name;
    AgentKind agent;
    std::string screen;
    std::optional<std::string> about;  // nothing: no question at all
    bool answerable = false;
    bool asks = false;  // screen_asks
    std::size_t choices = 0;
  };
  // Used with several agents and surroundings below, so that only what stands around the list
  // changes the result.
  const std::string pick = "Which one?\n ❯ 1. Red\n   2. Blue\n";
  // For Claude the list is answerable under a rule of 80 columns, but not under one of 9 or when a
  // row says that lines are hidden above. In the question tool case the "Ask · Database" header is
  // left out and the shared indent of three columns removed, which leaves "  It keeps records."
  // with two spaces. Only the Claude permission and the Codex approval are expected to pass
  // screen_asks.
  const std::vector<Case> cases{
      {"claude plan approval", AgentKind::claude, claude_screen("plan"),
       "Add a login page\n\nWould you like to proceed?", false, false, 4},
      {"claude permission", AgentKind::claude, claude_screen("permission-write"), std::nullopt, true, true, 3},
      {"claude list under a rule", AgentKind::claude, rule() + "\n" + pick, "Which one?", true, false, 2},
      {"claude list under a short rule", AgentKind::claude, rule(9) + "\n" + pick, "Which one?", false, false, 2},
      {"claude list hiding lines above", AgentKind::claude, rule() + "\n" + pick + "  ↑ 3 more lines\n", "Which one?",
       false, false, 2},
      {"claude question tool header", AgentKind::claude,
       rule() + "\n Ask · Database\n\n   Which database?\n     It keeps records.\n\n ❯ 1. Postgres\n   2. SQLite\n",
       "Which database?\n  It keeps records.", true, false, 2},
      {"claude planning line", AgentKind::claude,
       rule() + "\n Planning: the login page\n\n Go ahead?\n ❯ 1. Yes\n   2. No\n", "Go ahead?", true, false, 2},
      {"codex approval", AgentKind::codex, codex_screen("approval"),
       "Would you like to run the following command?\n\n$ cargo test --all", true, true, 2},
      {"codex list that is no approval", AgentKind::codex, pick, "Which one?", false, false, 2},
      {"codex without a list", AgentKind::codex, codex_screen("idle"), std::nullopt, false, false, 0},
      {"opencode list", AgentKind::opencode, rule() + "\n" + pick, "Which one?", false, false, 2},
      {"opencode without a list", AgentKind::opencode, "┃ hello\n╹▀▀▀▀▀▀▀\n", std::nullopt, false, false, 0},
  };
  for (const auto& c : cases) {
    auto q = screen_question(c.agent, c.screen, "");
    // A case with no `about` still expects a question if it counts choices: the Claude permission
    // must be found with 3, and its text is then not compared.
    const bool expect_question = c.about.has_value() || c.choices > 0;
    ASSERT_EQ(q.has_value(), expect_question) << c.name;
    // Reached only when no question was expected, since the assertion above ends the test on a
    // mismatch.
    if (!q) continue;
    if (c.about) {
      EXPECT_EQ(q->about, *c.about) << c.name;
    }
    EXPECT_EQ(q->answerable, c.answerable) << c.name;
    EXPECT_EQ(q->choices.size(), c.choices) << c.name;
    EXPECT_EQ(screen_asks(*q, c.agent, c.screen), c.asks) << c.name;
  }
}

TEST(ScreenQuestion, OpencodeDialogPanels) {
  auto panel = [](const std::string& name) {
    // The capture goes in with its escape codes, unlike the text given to screen_question.
    return styled_screen_question(AgentKind::opencode, read_screen(std::filesystem::path(OPENCODE_SCREENS) / name));
  };
  auto question = panel("panel-question.ansi");
  ASSERT_TRUE(question);
  EXPECT_EQ(question->asks, "Which database?");
  // An option's description follows its title after a newline in the same label. The last field
  // marks the selected option, here the second.
  EXPECT_EQ(question->choices, (std::vector<Choice>{{1, "Postgres\nThe usual choice", false},
                                                    {2, "SQLite", true},
                                                    {3, "Type something", false}}));
  EXPECT_FALSE(question->more);

  auto scrolled = panel("panel-scrolled.ansi");
  ASSERT_TRUE(scrolled);
  EXPECT_TRUE(scrolled->more);
  // Choices keep the numbers shown on the screen: with the first option scrolled out of view the
  // list starts at 2, and `more` says that it is not complete.
  EXPECT_EQ(scrolled->choices.front().n, 2u);

  auto form = panel("panel-form-submit.ansi");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->choices, (std::vector<Choice>{{1, "Submit", true}}));
  EXPECT_FALSE(form->more);

  EXPECT_FALSE(panel("panel-no-selection.ansi")) << "no option stands out";
  EXPECT_FALSE(panel("panel-dialog.ansi")) << "a menu without numbered options";
  EXPECT_FALSE(panel("real-home.ansi")) << "the input box, no panel";
}

TEST(ScreenQuestion, OpencodeNeverAsksForApproval) {
  // The question and the screen are the same in both calls, so the agent kind alone makes the
  // difference.
  Question q{.asks = "Run?", .about = "Would you like to run the following command?",
             .choices = {{1, "Yes", true}, {2, "No", false}}};
  EXPECT_FALSE(screen_asks(q, AgentKind::opencode, codex_screen("approval")));
  EXPECT_TRUE(screen_asks(q, AgentKind::codex, codex_screen("approval")));
}

// Dialogs of Claude Code 2.1.358 and Codex 0.177.4 that no hook reports,
// captured with styles and read plain: their choices and the one the
// selection stands on.
TEST(ScreenQuestion, RealDialogsNoHookReports) {
  auto plain = [](const std::filesystem::path& path) {
    // Removes only the sequences that end in "m", which set colours and styles. The letters and
    // rows stay as they were, so the plain readers see the same layout.
    return std::regex_replace(read_screen(path), std::regex("\x1b\\[[0-9;]*m"), "");
  };
  // The styled captures sit in a folder beside the plain ones.
  const std::filesystem::path claude = std::filesystem::path(CLAUDE_SCREENS).parent_path() / "styled";
  struct Case {
    std::string name;
    AgentKind agent;
    std::string screen;
    std::vector<std::string> labels;
    // The number of the choice, counted from 1, not an index into labels. The two trust cases
    // share their labels and differ only in this.
    std::uint32_t marked;
  };
  const std::vector<Case> cases{
      {"claude trust", AgentKind::claude, plain(claude / "real-trust.ansi"), {"No, exit", "Yes, I trust this folder"}, 1},
      {"claude trust, yes selected", AgentKind::claude, plain(claude / "real-trust-yes.ansi"),
       {"No, exit", "Yes, I trust this folder"}, 2},
      {"codex sign-in", AgentKind::codex, plain(std::filesystem::path(CODEX_SCREENS) / "real-sign-in.ansi"),
       {"Sign in with ChatGPT\nUsage included with Plus, Pro, Business, and Enterprise plans",
        "Sign in with Device Code\nSign in from another device with a one-time code",
        "Sign in another way\nUse an API key or another provider"},
       1},
  };
  for (const auto& c : cases) {
    auto q = screen_question(c.agent, c.screen, "");
    ASSERT_TRUE(q) << c.name;
    std::vector<std::string> labels;
    for (const Choice& choice : q->choices) labels.push_back(choice.label);
    EXPECT_EQ(labels, c.labels) << c.name;
    EXPECT_EQ(marked_choice(*q), c.marked) << c.name;
    // A question is found, with choices and a selection, yet it does not count as one the screen
    // asks.
    EXPECT_FALSE(screen_asks(*q, c.agent, c.screen)) << c.name;
  }
}

TEST(ScreenReaders, CodexInputBoxAndCursor) {
  const std::string idle = codex_screen("idle");
  auto box = input_box_text(AgentKind::codex, idle);
  ASSERT_TRUE(box);
  // The prompt sign is part of the returned text, so code that wants the typed words alone has to
  // take it off.
  EXPECT_TRUE(box->starts_with("›")) << *box;
  EXPECT_FALSE(input_box_missing(AgentKind::codex, idle));
  EXPECT_TRUE(input_box_missing(AgentKind::codex, codex_screen("starting")));
  EXPECT_EQ(input_box_text(AgentKind::codex, "no prompt here\n"), std::nullopt);

  struct Case {
    AgentKind agent;
    std::string screen;
    bool visible;
    std::size_t row;
    bool want;
  };
  const std::string opencode = "answer\n┃ fix\n┃ it\n╹▀▀▀▀▀▀▀\n";
  const std::string codex = "answer\n\n› fix the\n  tests\n";
  // Rows count from 0. In the opencode screen row 1 is the first row of the box and row 0 the
  // answer above it; in the Codex screen row 3 is the indented continuation of the prompt on row 2
  // and still belongs to the box. For Claude the result follows visibility alone, and a hidden
  // cursor is in no box for any of the three.
  const std::vector<Case> cases{
      {AgentKind::claude, "anything", true, 0, true},     {AgentKind::claude, "anything", false, 0, false},
      {AgentKind::opencode, opencode, true, 1, true},     {AgentKind::opencode, opencode, true, 0, false},
      {AgentKind::opencode, opencode, false, 1, false},   {AgentKind::codex, codex, true, 3, true},
      {AgentKind::codex, codex, true, 0, false},          {AgentKind::codex, codex, false, 3, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cursor_in_input_box(c.agent, c.screen, c.visible, c.row), c.want)
        << agent_key(c.agent) << " row " << c.row << " visible " << c.visible;
}

TEST(ScreenReaders, OpencodeInputBox) {
  const std::string box = "answer\n┃ fix the\n┃ tests\n╹▀▀▀▀▀▀▀\nstatus\n";
  EXPECT_EQ(input_box_text(AgentKind::opencode, box), "┃ fix the\n┃ tests");
  // An empty string means a box without rows, only its lower edge; nullopt means that there is no
  // box. Callers have to keep the two apart.
  EXPECT_EQ(input_box_text(AgentKind::opencode, "text\n╹▀▀▀▀▀▀\n"), "");
  EXPECT_EQ(input_box_text(AgentKind::opencode, "no box here\n"), std::nullopt);
  EXPECT_FALSE(input_box_missing(AgentKind::opencode, box));
  EXPECT_TRUE(input_box_missing(AgentKind::opencode, "no box here\n"));

  // opencode 1.19.5 indents its box: 23 columns on the home screen at 120
  // columns, 13 at 100, 2 in a conversation. The box is read where it stands
  // and only typed text makes it a draft.
  struct Case {
    std::string name;
    bool typed;
  };
  for (const Case& c : std::vector<Case>{
           {"real-home-wide.ansi", false},
           {"real-home.ansi", false},
           {"real-typed.ansi", true},
           {"real-conversation.ansi", false},
           {"real-conversation-typed.ansi", true},
       }) {
    std::string plain = std::regex_replace(read_screen(std::filesystem::path(OPENCODE_SCREENS) / c.name),
                                           std::regex("\x1b\\[[0-9;]*m"), "");
    auto read = input_box_text(AgentKind::opencode, plain);
    ASSERT_TRUE(read) << c.name;
    // The text must begin at the edge of the box, so the indent of the capture may not come along.
    EXPECT_TRUE(read->starts_with("┃")) << c.name << ": " << *read;
    EXPECT_EQ(daemon::opencode_input_has_text(*read), c.typed) << c.name << ": " << *read;
    EXPECT_FALSE(input_box_missing(AgentKind::opencode, plain)) << c.name;
  }
  // For Claude a rule with a prompt row below it is enough to count as a box, even when the rule
  // is indented.
  EXPECT_FALSE(input_box_missing(AgentKind::claude, "   ────────────\n > \n"));
  EXPECT_TRUE(input_box_missing(AgentKind::claude, "plain text\n"));
}

TEST(ScreenReaders, PastesShowByTheirFirstLettersAndDigits) {
  struct Case {
    std::string text, message;
    bool want;
  };
  // Only letters and digits are compared. "run the te" leaves 8 of them, too few to be sure, while
  // "run the tests n" leaves 12. "run thetests" has just 11, but there the whole message is shown.
  // "!!!" leaves nothing to look for, so even an empty screen will do, and the pasted text label
  // counts for any message.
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
  // Claude titles need exactly one "✳" before the topic, and the program's own name is no topic.
  // Codex titles lose the action notice or the leading sign as well as the last part after "|", so
  // a title of one part gives nothing. Runs of blanks become one space, and 300 letters are cut to
  // 200 and an ellipsis.
  const std::vector<Case> cases{
      {AgentKind::claude, "✳ Claude Code", ""},
      {AgentKind::claude, " ✳ Fix the parser ", "Fix the parser"},
      {AgentKind::claude, "✳✳ Fix", ""},
      {AgentKind::claude, "Fix the parser", ""},
      {AgentKind::opencode, "OC | Fix   the\tparser", "Fix the parser"},
      {AgentKind::opencode, "Fix", ""},
      {AgentKind::claude, "✳ " + std::string(300, 'a'), std::string(200, 'a') + "…"},
      {AgentKind::codex, "[ ! ] Action Required | Fix  the parser | codex", "Fix the parser"},
      {AgentKind::codex, "codex", ""},
      {AgentKind::codex, "\u280b Fix  the parser | work", "Fix the parser"},
      {AgentKind::codex, "[ ! ] Action Required | Fix the parser | work", "Fix the parser"},
      {AgentKind::codex, "work", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(topic_from_title(c.agent, c.title), c.want) << c.title;
}

TEST(ScreenReaders, AnAnswerShownInTheLastEightRows) {
  ConversationState state = new_conversation_state();
  put_row(state, text_row("a0", "agent", "The tests pass now, all forty of them."));
  // Eight user rows push a0 to ninth place from the end, one beyond the rows that are searched.
  for (int i = 1; i <= 8; ++i) put_row(state, text_row("u" + std::to_string(i), "user", "next"));
  EXPECT_FALSE(screen_ends_recent_answer(state, "all forty of them.\n")) << "nine rows back";
  put_row(state, text_row("a9", "agent", "The tests pass now, all forty of them."));
  // The screen may show just the tail of the answer: the leading ellipsis is ignored and the rest
  // has to end the row's text.
  EXPECT_TRUE(screen_ends_recent_answer(state, "…pass now, all forty of them.\n"));
  // A blank screen must not match, although an empty tail would end any answer.
  EXPECT_FALSE(screen_ends_recent_answer(state, "  \n"));
}

TEST(ScreenReaders, QuestionComparisonsAndSessionOnly) {
  Question a{.asks = "Pick", .about = "☒ one\n☐ two", .choices = {{1, "one", true}}};
  Question b = a;
  // Only the mark before "one" changes here; the next change alters a word, and that makes it
  // another question.
  b.about = "☐ one\n☐ two";
  EXPECT_TRUE(same_ignoring_checkmarks(a, b));
  b.about = "☐ one\n☐ three";
  EXPECT_FALSE(same_ignoring_checkmarks(a, b));
  // Number and label must both fit.
  EXPECT_TRUE(question_has_choice(a, 1, "one"));
  EXPECT_FALSE(question_has_choice(a, 2, "one"));
  auto split = split_session_only("Set model to `opus` for this session only (x)");
  ASSERT_TRUE(split);
  // The closing backtick goes with the removed phrase, so the first half keeps only the opening
  // one; the second half starts with the space after "only".
  EXPECT_EQ(split->first, "Set model to `opus");
  EXPECT_EQ(split->second, " (x)");
  EXPECT_FALSE(split_session_only("Set model to opus"));
}

}  // namespace
}  // namespace corvanel::history
