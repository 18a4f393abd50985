#include "daemon/agents/claude/driver.hpp"

#include "daemon/agents/claude_menu_models.hpp"
#include "daemon/agents/claude_screen.hpp"

namespace corvanel::daemon {

namespace {

bool more_choices(const AgentDriver& self, std::string_view screen) { return self.more_choices(screen); }

bool question_drawn(const AgentDriver& self, std::string_view screen) {
  return self.question_box(screen) && !self.more_choices(screen);
}

bool redrawn(const AgentDriver& self, std::string_view screen) {
  return self.more_choices(screen) || self.prompt_shown(screen);
}

bool permission_answerable(const AgentDriver& self, std::string_view screen, const ScreenQuestion& question) {
  return reader_judges_permission(self, screen, question) && classify_yes_no(question.shown);
}

std::string fork_args(std::string_view id) { return " --resume " + std::string(id) + " --fork-session"; }

}  // namespace

AgentDriver claude_driver() {
  AgentDriver driver = plain_driver(AgentKind::claude);
  driver.model_menu = read_claude_model_menu;
  // A menu for the default model offers what a phone may not choose here.
  driver.menu_models = [](const ModelMenu& menu, const Question& question) {
    return menu.session_only ? claude_model_menu(question) : std::vector<std::string>();
  };
  driver.model_menu_open = claude_model_menu_open;
  driver.more_choices = claude_list_has_more;
  driver.question_box = [](std::string_view screen) { return claude_box_lines(screen).has_value(); };
  driver.prompt_shown = [](std::string_view screen) { return read_claude_prompt(screen).has_value(); };
  driver.spinner_line = [](std::string_view line) {
    return starts_with_spinner_glyph(line) || is_claude_spinner_line(line);
  };
  driver.own_answer_row = is_free_text_choice;
  driver.box_is_prompt = true;
  driver.prompt_lines = read_claude_prompt;
  driver.prompt_has_text = claude_prompt_has_text;
  driver.busy = claude_screen_busy;
  driver.recovery = BoxRecovery::nudge;
  driver.suggestion_hint = is_claude_try_hint;
  driver.styled_placeholder = claude_prompt_is_placeholder;
  driver.fork_args = fork_args;
  driver.pasting = claude_is_pasting;
  driver.question_goes_on = more_choices;
  driver.question_drawn = question_drawn;
  driver.redrawn = redrawn;
  driver.permission_answerable = permission_answerable;
  return driver;
}

}  // namespace corvanel::daemon
