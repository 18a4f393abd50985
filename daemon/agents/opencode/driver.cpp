#include "daemon/agents/opencode/driver.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "daemon/agents/agent_text.hpp"
#include "daemon/agents/choice_lists.hpp"
#include "daemon/agents/claude/screen.hpp"
#include "daemon/agents/opencode/screen.hpp"
#include "daemon/terminals/plain_text.hpp"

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

bool has_word(std::string_view text, std::string_view word) {
  auto words = split_space(text);
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The first four characters of a check-box label ("[ ] ", "[✔] ").
std::string check_box_prefix(std::string_view label) {
  if (!label.starts_with('[')) return {};
  std::size_t pos = 0;
  for (int i = 0; i < 4 && pos < label.size(); ++i) pos += utf8::next(label, pos).length;
  return std::string(label.substr(0, pos));
}

// Its own-answer row and, in a dialog that closes, the marked row both stand
// for typing an answer.
void adjust_choices(std::vector<Choice>& choices, std::string_view hint, bool tabbed) {
  const bool closes = has_word(hint, "close");
  for (Choice& choice : choices) {
    std::string prefix = check_box_prefix(choice.label);
    if (choice.label.substr(prefix.size()) == "Type your own answer" || (closes && choice.marked))
      choice.label = prefix + "Type something";
  }
  if (choices.size() >= 2) {
    const std::string& last = choices.back().label;
    const bool others_two_lines = std::all_of(choices.begin(), choices.end() - 1, [](const Choice& c) {
      return c.label.find('\n') != std::string::npos;
    });
    if (last.find('\n') == std::string::npos && last.starts_with("[ ] ") && others_two_lines)
      choices.back().label = "[ ] Type something";
  }
  if (tabbed && !closes && !choices.empty() && choices.front().label.starts_with('[')) {
    choices.push_back(Choice{.n = choices.back().n + 1, .label = "Next", .marked = false});
  }
}

// The question of its dialog panel, read from a capture with its colours
// (they tell the selected option).
std::optional<Question> read_styled_question(std::string_view styled) {
  auto panel = opencode_panel_text(styled);
  if (!panel) return std::nullopt;
  if (!panel->has_options) {
    if (!panel->tabbed || panel->hint.find("submit") == std::string::npos) return std::nullopt;
    return Question{.asks = std::move(panel->asks),
                    .about = std::move(panel->about),
                    .choices = {Choice{.n = 1, .label = "Submit", .marked = true}}};
  }
  auto list = question_choices(panel->text);
  if (!list) return std::nullopt;
  adjust_choices(list->question.choices, panel->hint, panel->tabbed);
  return std::move(list->question);
}

// A plain screen's list is never answered from the plain screen: only the
// colours tell which option is selected.
std::optional<Question> read_plain_question(std::string_view screen) {
  auto list = question_choices(screen);
  if (!list) return std::nullopt;
  list->question.answerable = false;
  return std::move(list->question);
}

std::string_view title_topic(std::string_view title) {
  constexpr std::string_view kMark = "OC | ";
  return title.starts_with(kMark) ? title.substr(kMark.size()) : std::string_view();
}

}  // namespace

AgentDriver opencode_driver() {
  AgentDriver driver = plain_driver(AgentKind::opencode);
  driver.display_name = "OpenCode";
  driver.recent_sign_in_reused = false;
  driver.escape_pressed_until_stopped = true;
  driver.sign_in_command = "opencode auth login";
  driver.resume_args = [](std::string_view id) { return " -s " + std::string(id); };
  driver.reporter = ReportingAgent::opencode;
  driver.doing_text = opencode_working_text;
  driver.question_in_colours = true;
  driver.screen_question = [](std::string_view screen, std::string_view) {
    return screen_question_of(read_plain_question(screen));
  };
  driver.styled_question = [](std::string_view styled) { return screen_question_of(read_styled_question(styled)); };
  driver.has_input_box = opencode_has_input_box;
  driver.prompt_shown = opencode_prompt_line;
  // Its own-answer rows read as Claude Code's do.
  driver.own_answer_row = is_free_text_choice;
  driver.cursor_in_input = [](std::string_view screen, std::uint64_t row) {
    return opencode_cursor_in_input(screen, row);
  };
  driver.input_has_text = opencode_input_has_text;
  driver.box_text = opencode_input_box;
  driver.box_missing = [](std::string_view screen) { return !has_long_line_starting(screen, kBoxEdge); };
  driver.title_topic = title_topic;
  driver.runs_as = [](std::string_view command) { return command == "opencode"; };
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
  // The plain capture glues the provider's name to the model's.
  driver.styled_model = opencode_styled_model;
  return driver;
}

}  // namespace corvanel::daemon
