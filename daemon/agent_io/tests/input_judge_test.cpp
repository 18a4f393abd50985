// The judge of typing into an agent, per driver, over recorded screens and
// a few made from them: what one look allows, with no tmux.
#include "daemon/agent_io/input_judge.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "daemon/agent_io/agent_drivers.hpp"

namespace corvanel::daemon {
namespace {

using namespace std::chrono_literals;
using Kind = InputStep::Kind;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string claude_screen(const std::string& name) { return read_file(std::string(CLAUDE_SCREENS) + "/" + name); }
std::string codex_screen(const std::string& name) {
  return read_file(std::string(AGENT_FIXTURES) + "/codex/screens/" + name);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The row of the first line that holds `needle`.
std::optional<std::uint64_t> row_of(const std::string& screen, std::string_view needle) {
  std::uint64_t row = 0;
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line); ++row) {
    if (line.find(needle) != std::string::npos) return row;
  }
  ADD_FAILURE() << "no line with " << needle;
  return std::nullopt;
}

struct Case {
  const char* name;
  AgentKind agent;
  std::string screen;
  // The cursor stands on the first line holding this; "" for none.
  std::string cursor_on;
  std::chrono::steady_clock::duration since = 0s;
  int looks = 0;
  bool queued = false;
  AgentState state = AgentState::idle;
  bool updating = false;
  Kind kind;
  NotSent why = NotSent::asks;
  std::string key = {};
};

std::vector<Case> cases() {
  const std::string claude_idle = claude_screen("idle-banner.txt");
  const std::string codex_idle = codex_screen("idle.txt");
  const std::string codex_draft = replaced(codex_idle, "Ask Codex to do anything", "fix the build");
  // opencode's box as the screen stand-in draws it, at the left edge (a
  // real capture indents it, which the box reader does not take yet).
  std::string edge;
  for (int i = 0; i < 30; ++i) edge += "\u2580";
  auto oc_box = [edge](const std::string& text, const std::string& footer) {
    return "\n\n\u2503\n\u2503  " + text + "\n\u2503\n\u2503" + footer + "\n\u2579" + edge + "\n";
  };
  const std::string oc_home = oc_box("Ask anything... \"Fix a TODO\"", "  Build  Sonnet 4 Anthropic");
  const std::string oc_typed = oc_box("fix the tests", "  Build  Sonnet 4 Anthropic");
  const std::string oc_no_provider = oc_box("Ask anything... \"Fix a TODO\"", "  No provider selected");
  const std::string oc_update = oc_home + "  Update Available   esc\n";
  // A screen that has not drawn its box yet.
  const std::string loading = "\n  Loading\n\n";
  return {
      // Claude Code: its prompt is ready once its grey suggestion is told
      // from a draft; no prompt is given the whole wait, then a nudge at the
      // fourth look, then given up as stuck.
      {.name = "claude prompt",
       .agent = AgentKind::claude,
       .screen = claude_idle,
       .cursor_on = "",
       .kind = Kind::ready},
      {.name = "claude drawing",
       .agent = AgentKind::claude,
       .screen = loading,
       .cursor_on = "",
       .since = 29s,
       .kind = Kind::wait},
      {.name = "claude still no box",
       .agent = AgentKind::claude,
       .screen = loading,
       .cursor_on = "",
       .since = 30s,
       .looks = 1,
       .kind = Kind::retry},
      {.name = "claude nudged",
       .agent = AgentKind::claude,
       .screen = loading,
       .cursor_on = "",
       .since = 31s,
       .looks = kRecoverAfterLooks,
       .kind = Kind::nudge},
      {.name = "claude stuck",
       .agent = AgentKind::claude,
       .screen = loading,
       .cursor_on = "",
       .since = 40s,
       .looks = kLookLimit,
       .kind = Kind::stop,
       .why = NotSent::stuck},
      // Codex: the cursor in an empty box (its placeholder) is ready, a draft
      // stops, an update stops, a cursor out of the box is escaped once.
      {.name = "codex placeholder",
       .agent = AgentKind::codex,
       .screen = codex_idle,
       .cursor_on = "Ask Codex",
       .kind = Kind::ready},
      {.name = "codex draft",
       .agent = AgentKind::codex,
       .screen = codex_draft,
       .cursor_on = "fix the build",
       .kind = Kind::stop,
       .why = NotSent::draft},
      {.name = "codex updating",
       .agent = AgentKind::codex,
       .screen = codex_idle,
       .cursor_on = "Ask Codex",
       .updating = true,
       .kind = Kind::stop,
       .why = NotSent::updating},
      {.name = "codex cursor away",
       .agent = AgentKind::codex,
       .screen = codex_idle,
       .cursor_on = "OpenAI Codex",
       .kind = Kind::retry},
      {.name = "codex escaped",
       .agent = AgentKind::codex,
       .screen = codex_idle,
       .cursor_on = "OpenAI Codex",
       .looks = kRecoverAfterLooks,
       .kind = Kind::press,
       .key = "Escape"},
      {.name = "codex queued not escaped",
       .agent = AgentKind::codex,
       .screen = codex_idle,
       .cursor_on = "OpenAI Codex",
       .looks = kRecoverAfterLooks,
       .queued = true,
       .kind = Kind::stop},
      {.name = "codex working not escaped",
       .agent = AgentKind::codex,
       .screen = codex_idle,
       .cursor_on = "OpenAI Codex",
       .looks = kRecoverAfterLooks,
       .state = AgentState::working,
       .kind = Kind::stop},
      {.name = "codex gives up",
       .agent = AgentKind::codex,
       .screen = codex_idle,
       .cursor_on = "OpenAI Codex",
       .looks = kLookLimit,
       .kind = Kind::stop},
      // opencode: the placeholder is ready, typed text a draft; an update
      // notice stops; no provider is waited for 15 s; a drawn screen with
      // no box is given 3 s.
      {.name = "opencode placeholder",
       .agent = AgentKind::opencode,
       .screen = oc_home,
       .cursor_on = "Ask anything",
       .kind = Kind::ready},
      {.name = "opencode draft",
       .agent = AgentKind::opencode,
       .screen = oc_typed,
       .cursor_on = "fix the tests",
       .kind = Kind::stop,
       .why = NotSent::draft},
      {.name = "opencode update",
       .agent = AgentKind::opencode,
       .screen = oc_update,
       .cursor_on = "Ask anything",
       .kind = Kind::stop},
      {.name = "opencode no provider yet",
       .agent = AgentKind::opencode,
       .screen = oc_no_provider,
       .cursor_on = "",
       .since = 14s,
       .kind = Kind::wait},
      {.name = "opencode no provider",
       .agent = AgentKind::opencode,
       .screen = oc_no_provider,
       .cursor_on = "",
       .since = 15s,
       .kind = Kind::stop},
      {.name = "opencode drawing",
       .agent = AgentKind::opencode,
       .screen = loading,
       .cursor_on = "",
       .since = 2s,
       .kind = Kind::wait},
      {.name = "opencode drawn without box",
       .agent = AgentKind::opencode,
       .screen = loading,
       .cursor_on = "",
       .since = 3s,
       .kind = Kind::retry},
  };
}

TEST(InputJudge, EachDriversScreensGiveTheirStep) {
  const AgentDrivers drivers = own_agent_drivers();
  for (const Case& c : cases()) {
    InputLook look{.screen = c.screen,
                   .since_first = c.since,
                   .looks = c.looks,
                   .queued = c.queued,
                   .state = c.state,
                   .updating = c.updating};
    if (!c.cursor_on.empty()) look.cursor_row = row_of(c.screen, c.cursor_on);
    InputStep step = judge_input(drivers.of(c.agent), look);
    EXPECT_EQ(step.kind, c.kind) << c.name;
    if (c.kind == Kind::stop) {
      EXPECT_EQ(not_sent_text(step.why), not_sent_text(c.why)) << c.name;
    } else if (step.kind == Kind::stop) {
      ADD_FAILURE() << c.name << " " << not_sent_text(step.why);
    }
    if (c.kind == Kind::press) {
      EXPECT_EQ(step.key, c.key) << c.name;
    }
  }
}

// Ready carries what typing needs: the box as it was, and for Claude Code
// the prompt whose suggestion is still to be checked.
TEST(InputJudge, ReadyKeepsTheBoxAndTheSuggestionToCheck) {
  const AgentDrivers drivers = own_agent_drivers();
  std::string claude = claude_screen("idle-banner.txt");
  InputStep step = judge_input(drivers.of(AgentKind::claude), InputLook{.screen = claude});
  ASSERT_EQ(step.kind, Kind::ready);
  ASSERT_TRUE(step.suggestion_check);
  ASSERT_TRUE(step.before);
  EXPECT_NE(step.before->find("write a test for the parser"), std::string::npos) << *step.before;

  std::string codex = codex_screen("idle.txt");
  step =
      judge_input(drivers.of(AgentKind::codex), InputLook{.screen = codex, .cursor_row = row_of(codex, "Ask Codex")});
  ASSERT_EQ(step.kind, Kind::ready);
  EXPECT_FALSE(step.suggestion_check);
  ASSERT_TRUE(step.before);
  EXPECT_NE(step.before->find("Ask Codex to do anything"), std::string::npos) << *step.before;
}

TEST(InputJudge, EveryReasonHasItsWord) {
  const std::pair<NotSent, std::string_view> words[] = {
      {NotSent::asks, "asks"},         {NotSent::draft, "draft"},       {NotSent::unsure, "unsure"},
      {NotSent::stuck, "stuck"},       {NotSent::updating, "updating"}, {NotSent::check, "check"},
      {NotSent::no_agent, "no-agent"},
  };
  for (auto [why, word] : words) EXPECT_EQ(not_sent_text(why), word);
}

}  // namespace
}  // namespace corvanel::daemon
