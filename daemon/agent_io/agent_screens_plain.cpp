/*
 * Fills the gaps in a set of screen readers with the plain ones, which work on the screen's text
 * alone. `complete_agent_screens` does the filling, and `agent_screens_of` gives a host its own
 * set or one shared plain set. Small adapters turn the readers' differing results into the forms
 * the set expects.
 */
#include "daemon/agent_io/agent_screens_plain.hpp"

#include "daemon/agents/codex/screen.hpp"
#include "daemon/agents/opencode/screen.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/history/screen_readers.hpp"

namespace corvanel::daemon {

namespace {

// Codex's menu says only which one it is, "model" or "effort".
std::optional<ModelMenu> codex_model_menu(std::string_view screen) {
  auto reading = read_codex_model_menu(screen);
  if (!reading) return std::nullopt;
  return ModelMenu{.menu = reading->kind};
}

bool shows_nothing(std::string_view) { return false; }

std::optional<ScreenQuestion> as_screen_question(std::optional<Question> question) {
  if (!question) return std::nullopt;
  // Read before the move below, which leaves `question` without its content.
  const bool answerable = question->answerable;
  return ScreenQuestion{.shown = std::move(*question), .answerable = answerable};
}

}  // namespace

// A reader already in the set is kept: one that arrives with only `claude_has_box` keeps it and
// gets the plain readers for the rest. The set is taken by value, so the caller's copy changes
// only if it was moved in.
AgentScreens complete_agent_screens(AgentScreens screens) {
  if (!screens.screen_question) {
    screens.screen_question = [](AgentKind agent, std::string_view screen, std::string_view detail) {
      return as_screen_question(history::screen_question(agent, screen, detail));
    };
  }
  if (!screens.opencode_screen_question) {
    screens.opencode_screen_question = [](std::string_view styled) {
      return as_screen_question(history::opencode_screen_question(styled));
    };
  }
  if (!screens.read_model_menu) {
    screens.read_model_menu = [](AgentKind agent, std::string_view screen,
                                 const std::optional<Question>& question) -> std::optional<ModelMenu> {
      if (agent == AgentKind::claude) return read_claude_model_menu(screen, question);
      if (agent == AgentKind::codex) return codex_model_menu(screen);
      // No menu is read for the remaining agents, so they give the same answer as a screen without
      // one.
      return std::nullopt;
    };
  }
  // Claude Code's own readers.
  auto fill = [](ScreenTest& test, ScreenTest reader) {
    if (!test) test = std::move(reader);
  };
  fill(screens.claude_model_menu_open, claude_model_menu_open);
  fill(screens.claude_list_has_more, claude_list_has_more);
  // The reader finds the box's lines, but the test needs only whether there is a box, so the lines
  // are dropped.
  fill(screens.claude_has_box, [](std::string_view screen) { return claude_box_lines(screen).has_value(); });
  fill(screens.claude_prompt_shown, [](std::string_view screen) { return read_claude_prompt(screen).has_value(); });
  // Either sign is enough: a line that begins with a spinner glyph, or one the fuller test
  // accepts.
  fill(screens.claude_spinner_line,
       [](std::string_view line) { return starts_with_spinner_glyph(line) || is_claude_spinner_line(line); });
  fill(screens.free_text_choice, is_free_text_choice);
  fill(screens.codex_question_open, codex_question_open);
  fill(screens.codex_question_pages, read_codex_question);
  fill(screens.opencode_has_input_box, opencode_has_input_box);
  fill(screens.opencode_prompt_line, opencode_prompt_line);
  // After this loop each listed test can be called without first checking that it is set.
  for (ScreenTest* test : {&screens.claude_model_menu_open, &screens.claude_list_has_more, &screens.claude_has_box,
                           &screens.claude_prompt_shown, &screens.claude_spinner_line, &screens.codex_question_open,
                           &screens.codex_question_pages, &screens.opencode_has_input_box,
                           &screens.opencode_prompt_line, &screens.free_text_choice}) {
    if (!*test) *test = shows_nothing;
  }
  return screens;
}

const AgentScreens& agent_screens_of(HostContext& host) {
  // Built once, at the first call, and shared by every host without a set of its own. A host's own
  // set is returned as it stands, so its gaps must be filled before it is stored there.
  static const AgentScreens plain = complete_agent_screens({});
  return host.agent_screens ? *host.agent_screens : plain;
}

}  // namespace corvanel::daemon
