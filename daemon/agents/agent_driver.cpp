/*
 * Supplies the table that turns an agent kind into its driver, and the neutral defaults a driver
 * can be built on. The table is filled on first use from the three agents' factories and is
 * read-only afterwards, so callers may keep references to its entries. The small shared judgements
 * take the driver as an argument and call its readers through it, which lets a copy with a
 * replaced reader change the outcome.
 */
#include "daemon/agents/agent_driver.hpp"

#include "daemon/agents/claude/driver.hpp"
#include "daemon/agents/codex/driver.hpp"
#include "daemon/agents/opencode/driver.hpp"

namespace corvanel::daemon {

namespace {

bool shows_nothing(std::string_view) { return false; }

}  // namespace

bool always(const AgentDriver&, std::string_view) { return true; }

bool never(const AgentDriver&, std::string_view) { return false; }

// The menu reader goes first and overrides the question: even one marked answerable is refused
// while a model menu is recognised.
bool reader_judges_permission(const AgentDriver& driver, std::string_view screen, const ScreenQuestion& question) {
  // A model menu is no prompt a phone can answer.
  if (driver.model_menu(screen, question.shown)) return false;
  return question.answerable;
}

AgentDriver plain_driver(AgentKind kind) {
  // Designated initialisers have to keep the order of the struct's fields. A reader left out here,
  // such as styled_placeholder or styled_dialog_open, stays an empty std::function, and calling
  // that throws std::bad_function_call, so test it before use.
  return AgentDriver{
      .kind = kind,
      .screen_question = [](std::string_view, std::string_view) { return std::optional<ScreenQuestion>(); },
      .styled_question = [](std::string_view) { return std::optional<ScreenQuestion>(); },
      .model_menu = [](std::string_view, const std::optional<Question>&) { return std::optional<ModelMenu>(); },
      .menu_models = [](const ModelMenu&, const Question&) { return std::vector<std::string>(); },
      .approval_shown = [](const Question&, std::string_view) { return false; },
      .model_menu_open = shows_nothing,
      .more_choices = shows_nothing,
      .question_open = shows_nothing,
      .question_box = shows_nothing,
      .has_input_box = shows_nothing,
      .prompt_shown = shows_nothing,
      .spinner_line = shows_nothing,
      .own_answer_row = shows_nothing,
      .prompt_lines = [](std::string_view) { return std::optional<std::vector<std::string>>(); },
      .prompt_has_text = [](const std::vector<std::string>&) { return false; },
      .cursor_in_input = [](std::string_view, std::uint64_t) { return false; },
      .box_text = [](std::string_view) { return std::optional<std::string>(); },
      .box_missing = shows_nothing,
      .input_has_text = shows_nothing,
      .busy = shows_nothing,
      .doing_text = [](std::string_view) { return std::string(); },
      .turn_line = [](std::string_view) { return std::optional<TurnLine>(); },
      .update_notice = shows_nothing,
      .no_provider = shows_nothing,
      .suggestion_hint = shows_nothing,
      .pasting = shows_nothing,
      .menu_footer = shows_nothing,
      .title_topic = [](std::string_view) { return std::string_view(); },
      .runs_as = [](std::string_view) { return false; },
      .question_goes_on = never,
      .question_drawn = always,
      .redrawn = always,
      .settled = always,
      .dialog_shown = never,
      .permission_answerable = reader_judges_permission,
  };
}

const AgentDrivers& own_agent_drivers() {
  static const AgentDrivers drivers = [] {
    AgentDrivers all;
    // Each driver lands in the slot its own kind selects, not by its place in this list. Two
    // drivers of one kind would overwrite each other, and a kind's numeric value must stay below
    // the array's size of 3.
    for (AgentDriver driver : {codex_driver(), claude_driver(), opencode_driver()}) all.of(driver.kind) = driver;
    return all;
  }();
  return drivers;
}

const AgentDriver& agent_driver(AgentKind kind) { return own_agent_drivers().of(kind); }

std::optional<ScreenQuestion> screen_question_of(std::optional<Question> question) {
  if (!question) return std::nullopt;
  // Read before the move below, because the question is handed over before .answerable is
  // initialised.
  const bool answerable = question->answerable;
  return ScreenQuestion{.shown = std::move(*question), .answerable = answerable};
}

}  // namespace corvanel::daemon
