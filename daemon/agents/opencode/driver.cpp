#include "daemon/agents/opencode/driver.hpp"

#include "daemon/agents/claude_screen.hpp"
#include "daemon/agents/opencode/screen.hpp"

namespace corvanel::daemon {

namespace {

// The bottom edge of opencode's input box.
constexpr std::string_view kBoxEdge = "\u2579\u2580";

bool question_goes_on(const AgentDriver& self, std::string_view screen) { return self.prompt_shown(screen); }

bool question_drawn(const AgentDriver& self, std::string_view screen) {
  return self.styled_question(screen).has_value();
}

bool redrawn(const AgentDriver& self, std::string_view screen) { return !self.has_input_box(screen); }

bool settled(const AgentDriver& self, std::string_view screen) {
  return screen.find(kBoxEdge) != std::string_view::npos || self.has_input_box(screen) || self.prompt_shown(screen);
}

bool dialog_shown(const AgentDriver&, std::string_view screen) {
  return screen.find(" esc") != std::string_view::npos && screen.find(kBoxEdge) == std::string_view::npos;
}

// The last row, "Next", of choices shown as "[…]" tabs.
bool next_page_row(const Question& question, std::uint32_t choice, std::string_view label) {
  const std::vector<Choice>& choices = question.choices;
  return label == "Next" && !choices.empty() && choices.back().n == choice && choices.front().label.starts_with("[");
}

}  // namespace

AgentDriver opencode_driver() {
  AgentDriver driver = plain_driver(AgentKind::opencode);
  driver.question_in_colours = true;
  driver.has_input_box = opencode_has_input_box;
  driver.prompt_shown = opencode_prompt_line;
  // Its own-answer rows read as Claude Code's do.
  driver.own_answer_row = is_free_text_choice;
  driver.cursor_in_input = [](std::string_view screen, std::uint64_t row) {
    return opencode_cursor_in_input(screen, row);
  };
  driver.input_has_text = opencode_input_has_text;
  driver.update_notice = opencode_update_notice;
  driver.no_provider = opencode_no_provider;
  driver.drawn_box_wait = std::chrono::seconds(3);
  driver.free_text_dialog = true;
  driver.next_page_key = "Tab";
  driver.next_page_row = next_page_row;
  driver.styled_dialog_open = opencode_dialog_open;
  driver.no_choice_dismisses = false;
  driver.question_goes_on = question_goes_on;
  driver.question_drawn = question_drawn;
  driver.redrawn = redrawn;
  driver.settled = settled;
  driver.dialog_shown = dialog_shown;
  return driver;
}

}  // namespace corvanel::daemon
