/*
 * Fills in an AgentDriver for Codex, mostly by plugging in functions that read its screen text.
 * codex_driver starts from plain_driver and overrides fields, so whatever it does not set keeps
 * the plain value. Some of the functions above it receive the finished driver and call back
 * through its fields, which ties question_drawn and redrawn to whatever more_choices and
 * question_open are set to.
 */
#include "daemon/agents/codex/driver.hpp"

#include "daemon/agents/choice_lists.hpp"
#include "daemon/agents/codex/models.hpp"
#include "daemon/agents/codex/screen.hpp"

namespace corvanel::daemon {

namespace {

// Codex's menu says only which one it is, "model" or "effort".
std::optional<ModelMenu> model_menu(std::string_view screen, const std::optional<Question>&) {
  auto reading = read_codex_model_menu(screen);
  if (!reading) return std::nullopt;
  // The kind stored here is the text that menu_models later compares with "model", so the two have
  // to stay in step.
  return ModelMenu{.menu = reading->kind};
}

bool more_choices(const AgentDriver& self, std::string_view screen) { return self.more_choices(screen); }

// A question counts as drawn when it is open and has no further choices to show. redrawn below is
// the exact opposite, so for one screen exactly one of the two holds; change them together.
bool question_drawn(const AgentDriver& self, std::string_view screen) {
  return self.question_open(screen) && !self.more_choices(screen);
}

bool redrawn(const AgentDriver& self, std::string_view screen) {
  return self.more_choices(screen) || !self.question_open(screen);
}

std::string fork_args(std::string_view id) { return " fork " + std::string(id); }

std::string permission_args(std::string_view) { return " --ask-for-approval on-request"; }

// Its larger efforts only some models take, so they need a model named.
LaunchFlags launch_flags() {
  // The longer list applies once a model is named and repeats the shorter one in full. effort_flag
  // ends in "=" so that the value can follow directly, as in " -c model_reasoning_effort=high".
  return LaunchFlags{.efforts = {"low", "medium", "high", "xhigh"},
                     .efforts_with_model = {"low", "medium", "high", "xhigh", "max", "ultra", "persistent"},
                     .effort_flag = " -c model_reasoning_effort=",
                     .permissions = {"on-request"},
                     .permission_args = permission_args};
}

std::optional<Question> read_question(std::string_view screen) {
  auto list = question_choices(screen);
  if (!list) return std::nullopt;
  Question question = std::move(list->question);
  // This can only take answerable away: a list that was already not answerable stays so, whatever
  // the approval check says.
  question.answerable = question.answerable && codex_approval_question(screen, question.about);
  return question;
}

// Its own program, or the native one its launcher runs ("codex-…").
bool runs_as(std::string_view command) { return command == "codex" || command.starts_with("codex-"); }

}  // namespace

AgentDriver codex_driver() {
  AgentDriver driver = plain_driver(AgentKind::codex);
  driver.display_name = "Codex";
  driver.sign_in_command = "codex login --device-auth";
  // The leading space lets the text be appended straight to a command, as in "codex resume <id>";
  // fork_args and permission_args do the same.
  driver.resume_args = [](std::string_view id) { return " resume " + std::string(id); };
  driver.reporter = ReportingAgent::codex;
  driver.screen_tells_status = true;
  driver.screen_question = [](std::string_view screen, std::string_view) {
    return screen_question_of(read_question(screen));
  };
  driver.approval_shown = [](const Question& question, std::string_view screen) {
    return read_codex_approval(screen, question.about);
  };
  driver.model_menu = model_menu;
  driver.menu_models = [](const ModelMenu& menu, const Question& question) {
    // The effort menu lists no models, so it gives an empty list instead of reading effort rows as
    // model names.
    return menu.menu == "model" ? codex_menu_models(question) : std::vector<std::string>();
  };
  // The free functions more_choices, question_drawn and redrawn reach this reader through the
  // driver, so it has to be set for them to work.
  driver.more_choices = read_codex_question;
  driver.question_open = codex_question_open;
  driver.own_answer_row = is_none_of_the_above;
  driver.menu_footer = is_codex_menu_footer;
  driver.free_text_key = "Tab";
  driver.launch = launch_flags();
  driver.fork_args = fork_args;
  driver.model_catalog = [](const ModelSettingsPlaces& places, const std::vector<std::string>& seen) {
    return list_codex_models(places.paths, seen);
  };
  driver.live_settings = true;
  driver.keeps_model_lists = true;
  driver.cursor_in_input = [](std::string_view screen, std::uint64_t row) {
    return codex_cursor_in_input(screen, row);
  };
  driver.input_has_text = codex_input_has_text;
  driver.box_text = read_codex_prompt;
  // Its start-up banner stands where the box will be.
  driver.box_missing = codex_banner_visible;
  driver.title_topic = codex_title_topic;
  driver.runs_as = runs_as;
  driver.busy = codex_is_working;
  driver.working_after_answer = true;
  driver.doing_text = read_codex_recent_output;
  driver.turn_line = [](std::string_view screen) -> std::optional<TurnLine> {
    // Without a working line there is no turn to report, so the result is empty rather than a line
    // of zero seconds.
    auto line = read_codex_working_line(screen);
    if (!line) return std::nullopt;
    return TurnLine{.secs = line->seconds, .verb = std::move(line->verb), .tokens = std::move(line->tokens)};
  };
  driver.updates_itself = true;
  driver.session_found_by_message = true;
  driver.question_goes_on = more_choices;
  driver.question_drawn = question_drawn;
  driver.redrawn = redrawn;
  return driver;
}

}  // namespace corvanel::daemon
