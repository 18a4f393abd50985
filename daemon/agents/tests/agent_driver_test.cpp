// Each agent's driver over recorded screens: what it judges of a question
// (goes on, drawn whole, redrawn at its own size), of a screen still
// drawing, of a dialog, of its model menus and its own-answer rows.
#include "daemon/agents/agent_driver.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

namespace corvanel::daemon {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A capture with colours as a plain capture gives it.
std::string plain(const std::string& styled) { return std::regex_replace(styled, std::regex("\x1b\\[[0-9;]*m"), ""); }

std::string screen_of(AgentKind kind, const std::string& name) {
  switch (kind) {
    case AgentKind::claude:
      return read_file(std::string(CLAUDE_SCREENS) + "/" + name);
    case AgentKind::codex:
      return read_file(std::string(AGENT_FIXTURES) + "/codex/screens/" + name);
    case AgentKind::opencode:
      return plain(read_file(std::string(AGENT_FIXTURES) + "/opencode/screens/" + name));
  }
  return {};
}

struct Case {
  AgentKind kind;
  const char* screen;
  bool goes_on;
  bool drawn;
  bool redrawn;
  bool settled;
  bool dialog;
  bool menu_open;
  // The menu the driver reads, if any.
  std::optional<std::string> menu;
};

const Case kCases[] = {
    // Claude Code: a question's box ends in its footer; one whose list is
    // cut shows "N more" in it; its prompt is back once it redrew.
    {AgentKind::claude, "choice-wrapped.txt", false, true, false, true, false, false, std::nullopt},
    {AgentKind::claude, "question-long.txt", true, false, true, true, false, false, std::nullopt},
    {AgentKind::claude, "model-menu.txt", true, false, true, true, false, true, "claude-model"},
    {AgentKind::claude, "permission-write.txt", false, false, false, true, false, false, std::nullopt},
    {AgentKind::claude, "idle-banner.txt", false, false, true, true, false, false, std::nullopt},
    // Codex: a question with more pages goes on; its menus say which one.
    {AgentKind::codex, "question.txt", true, false, true, true, false, false, std::nullopt},
    {AgentKind::codex, "idle.txt", false, false, true, true, false, false, std::nullopt},
    {AgentKind::codex, "model_menu.txt", false, false, true, true, false, false, "model"},
    {AgentKind::codex, "reasoning_menu.txt", false, false, true, true, false, false, "effort"},
    // opencode: the box drawn is a settled screen at its own size; a dialog
    // covers the box.
    {AgentKind::opencode, "real-home.ansi", true, false, false, true, false, false, std::nullopt},
    {AgentKind::opencode, "real-working.ansi", true, false, false, true, false, false, std::nullopt},
    {AgentKind::opencode, "panel-dialog.ansi", false, false, true, false, true, false, std::nullopt},
    {AgentKind::opencode, "panel-question.ansi", false, false, true, false, true, false, std::nullopt},
};

TEST(AgentDriver, RecordedScreensJudgedByEachAgentsDriver) {
  for (const Case& c : kCases) {
    const AgentDriver& driver = agent_driver(c.kind);
    ASSERT_EQ(driver.kind, c.kind);
    std::string screen = screen_of(c.kind, c.screen);
    ASSERT_FALSE(screen.empty()) << c.screen;
    EXPECT_EQ(driver.question_goes_on(driver, screen), c.goes_on) << c.screen;
    // opencode's whole question is read by the history layer's reader.
    if (c.kind != AgentKind::opencode) {
      EXPECT_EQ(driver.question_drawn(driver, screen), c.drawn) << c.screen;
    }
    EXPECT_EQ(driver.redrawn(driver, screen), c.redrawn) << c.screen;
    EXPECT_EQ(driver.settled(driver, screen), c.settled) << c.screen;
    EXPECT_EQ(driver.dialog_shown(driver, screen), c.dialog) << c.screen;
    EXPECT_EQ(driver.model_menu_open(screen), c.menu_open) << c.screen;
    auto menu = driver.model_menu(screen, std::nullopt);
    EXPECT_EQ(menu ? std::optional(menu->menu) : std::nullopt, c.menu) << c.screen;
  }
}

TEST(AgentDriver, OwnAnswerRowsAndTheYesOrNoOfClaudeCode) {
  struct Row {
    AgentKind kind;
    const char* row;
    bool own;
  } rows[] = {
      {AgentKind::codex, "None of the above", true},    {AgentKind::codex, "None of the above\nwhy", true},
      {AgentKind::codex, "None of the above.", false},  {AgentKind::codex, "None of the above\r\nwhy", true},
      {AgentKind::codex, "Type something else", false}, {AgentKind::claude, "Type something else", true},
      {AgentKind::claude, "[ ] Type something.", true}, {AgentKind::claude, "None of the above", false},
      {AgentKind::opencode, "Type something", true},
  };
  for (const Row& r : rows) EXPECT_EQ(agent_driver(r.kind).own_answer_row(r.row), r.own) << r.row;

  // A permission a reader found answerable stays so for Codex and opencode;
  // Claude Code's must also be a yes or no.
  ScreenQuestion yes_no{.shown = {.about = "Run?", .choices = {{1, "Yes"}, {2, "No"}}}, .answerable = true};
  ScreenQuestion three{.shown = {.about = "Pick", .choices = {{1, "a"}, {2, "b"}, {3, "c"}}}, .answerable = true};
  for (AgentKind kind : {AgentKind::codex, AgentKind::opencode}) {
    const AgentDriver& driver = agent_driver(kind);
    EXPECT_TRUE(driver.permission_answerable(driver, "", three)) << agent_key(kind);
  }
  const AgentDriver& claude = agent_driver(AgentKind::claude);
  EXPECT_TRUE(claude.permission_answerable(claude, "", yes_no));
  EXPECT_FALSE(claude.permission_answerable(claude, "", three));
  // A model menu on the screen is no prompt to answer.
  std::string menu = screen_of(AgentKind::claude, "model-menu.txt");
  EXPECT_FALSE(claude.permission_answerable(claude, menu, yes_no));
}

}  // namespace
}  // namespace corvanel::daemon
