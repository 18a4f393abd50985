#pragma once
// What the daemon's own reads need from each agent's screen readers: the
// question a screen shows, the tests that tell a drawn list from a cut one,
// and Claude Code's spinner. The host state holds one set; a member left
// empty gets the agent module's own reader where one exists, else reads as
// "nothing shown" (see complete_agent_screens).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/agents/claude_screen.hpp"
#include "daemon/agents/question.hpp"
#include "daemon/agents/status_map.hpp"

namespace corvanel::daemon {

// A question as an agent's reader shows it, with whether a phone can answer
// it by picking one of the shown choices.
struct ScreenQuestion {
  Question shown;
  bool answerable = false;
  friend bool operator==(const ScreenQuestion&, const ScreenQuestion&) = default;
};

using ScreenTest = std::function<bool(std::string_view screen)>;

struct AgentScreens {
  // The question the agent shows on a plain screen; `detail` is the
  // permission detail of its status.
  std::function<std::optional<ScreenQuestion>(AgentKind, std::string_view screen, std::string_view detail)>
      screen_question;
  // OpenCode's dialog, read from a screen with escape sequences.
  std::function<std::optional<ScreenQuestion>(std::string_view styled)> opencode_screen_question;
  std::function<std::optional<ModelMenu>(AgentKind, std::string_view screen, const std::optional<Question>&)>
      read_model_menu;
  ScreenTest claude_model_menu_open;
  ScreenTest claude_list_has_more;
  ScreenTest claude_has_box;
  ScreenTest claude_prompt_shown;
  // One screen line.
  ScreenTest claude_spinner_line;
  ScreenTest codex_question_open;
  ScreenTest codex_question_pages;
  ScreenTest opencode_has_input_box;
  ScreenTest opencode_prompt_line;
  // A choice row that stands for typing one's own answer in Claude Code.
  ScreenTest free_text_choice;
};

}  // namespace corvanel::daemon
