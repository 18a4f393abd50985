#pragma once
// What the daemon knows of one agent's screen, in one place per agent: the
// question it shows, its model menus, its input box and prompt line, its
// spinner, its own-answer row, its title's topic, the program it runs as,
// and how a question drawn whole is told from one cut off. agent_driver(kind) gives each agent's entry; a new agent is a
// new driver. The readers are members so that a test can stand in for one
// in a copy; the judgements over them take the driver they belong to, so a
// stand-in reader changes them too.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/agents/agent_record.hpp"
#include "daemon/agents/model_choices.hpp"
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

// The line an agent at work shows of its turn.
struct TurnLine {
  std::optional<std::uint64_t> secs;
  std::string verb;
  std::string tokens;
};

// What its command line takes of a launch's model, reasoning effort and
// permission mode.
struct LaunchFlags {
  // The efforts it takes, and those it takes once a model is named too.
  std::vector<std::string_view> efforts;
  std::vector<std::string_view> efforts_with_model;
  // Followed by the effort.
  std::string_view effort_flag;
  std::vector<std::string_view> permissions;
  std::string (*permission_args)(std::string_view permission) = nullptr;
};

// How a screen that shows no usable input box is coaxed into drawing one.
enum class BoxRecovery : std::uint8_t { escape, nudge };

struct AgentDriver {
  AgentKind kind = AgentKind::claude;
  // The agent its reported facts (hooks, events, a model choice) come from.
  ReportingAgent reporter = ReportingAgent::none;
  // Its questions are read whole only from a capture with colours.
  bool question_in_colours = false;

  // The question on a plain screen; `detail` is the permission detail of its
  // status.
  std::function<std::optional<ScreenQuestion>(std::string_view screen, std::string_view detail)> screen_question;
  // A dialog read from a screen with escape sequences; none for most agents.
  std::function<std::optional<ScreenQuestion>(std::string_view styled)> styled_question;

  std::function<std::optional<ModelMenu>(std::string_view screen, const std::optional<Question>&)> model_menu;
  // The models a menu on the screen offers, kept for `models`: Claude Code's
  // ids from a menu for this session only, Codex's names from its model menu.
  std::function<std::vector<std::string>(const ModelMenu&, const Question&)> menu_models;
  // The screen shows an approval prompt for the question.
  std::function<bool(const Question& question, std::string_view screen)> approval_shown;
  // A model menu that counts as a question while it is open.
  ScreenTest model_menu_open;
  // The question goes on past what the screen shows: more rows or pages.
  ScreenTest more_choices;
  ScreenTest question_open;
  // The question's box, drawn down to its footer.
  ScreenTest question_box;
  ScreenTest has_input_box;
  ScreenTest prompt_shown;
  // One screen line.
  ScreenTest spinner_line;
  // A choice row that stands for typing one's own answer.
  ScreenTest own_answer_row;

  // Typing in. Where the input is a prompt between rules, read as lines
  // (and may hold a grey suggestion that reads like text), rather than a
  // box the cursor stands in.
  bool box_is_prompt = false;
  std::function<std::optional<std::vector<std::string>>(std::string_view screen)> prompt_lines;
  std::function<bool(const std::vector<std::string>& lines)> prompt_has_text;
  // The cursor stands in the input box.
  std::function<bool(std::string_view screen, std::uint64_t row)> cursor_in_input;
  // The input box's text; none where the screen shows no box.
  std::function<std::optional<std::string>(std::string_view screen)> box_text;
  // The screen has not drawn its input box yet.
  ScreenTest box_missing;
  // The box's text is a draft, not a placeholder.
  ScreenTest input_has_text;
  // The agent is at work, by its screen.
  ScreenTest busy;
  // With nothing reporting its status, its screen is read for it.
  bool screen_tells_status = false;
  // Its status says working a while after its answer is written.
  bool working_after_answer = false;
  // What its screen says it is doing; empty when nothing.
  std::function<std::string(std::string_view screen)> doing_text;
  // The line of its turn at work; none where it shows none.
  std::function<std::optional<TurnLine>(std::string_view screen)> turn_line;
  // Notices that keep a message out: an update offered, no provider set up.
  ScreenTest update_notice;
  ScreenTest no_provider;
  // Its conversation is found from the records after a message is typed
  // in, rather than told by the agent, and kept as the terminal's last one.
  bool session_found_by_message = false;
  // It may be updating itself, which only its history tells.
  bool updates_itself = false;
  BoxRecovery recovery = BoxRecovery::escape;
  // How long a drawn screen with no box is given; none: the whole wait.
  std::optional<std::chrono::seconds> drawn_box_wait;
  // The grey suggestion an empty box shows.
  ScreenTest suggestion_hint;
  // A capture with colours shows the prompt's text as the dim placeholder,
  // which reads as text on a plain screen; none where no placeholder is drawn.
  ScreenTest styled_placeholder;
  // After a paste: still taking it in; a menu's footer that asks first.
  ScreenTest pasting;
  ScreenTest menu_footer;
  // Answering through the own-answer row: the key that opens its notes line,
  // or a dialog that opens for the answer (where a check-box row takes
  // Enter too).
  std::optional<std::string> free_text_key;
  bool free_text_dialog = false;
  // Picking a choice. A paged question's row that turns the page, pressed as
  // its key; none where pages are not rows.
  std::optional<std::string> next_page_key;
  bool (*next_page_row)(const Question& question, std::uint32_t choice, std::string_view label) = nullptr;
  // A dialog over the question, by a capture with colours, that Escape
  // closes before the arrows move; none where no such dialog opens.
  ScreenTest styled_dialog_open;
  // A choice beginning with "No" on a permission prompt dismisses it, as
  // Escape would.
  bool no_choice_dismisses = true;

  // The topic in its terminal's title (trimmed); empty when it shows none.
  std::string_view (*title_topic)(std::string_view title) = nullptr;
  // A process of this name is the agent.
  bool (*runs_as)(std::string_view command) = nullptr;

  // The name people see: "Claude Code", "Codex", "OpenCode".
  std::string_view display_name;
  // The command a sign-in terminal runs.
  std::string_view sign_in_command;
  // A sign-in terminal started a short while ago is handed back in place of
  // a new one.
  bool recent_sign_in_reused = true;
  // One Escape may not stop it at work: Escape is pressed again while it
  // keeps working.
  bool escape_pressed_until_stopped = false;

  // None where it starts with no launch options.
  std::optional<LaunchFlags> launch;

  // What follows the agent's command to go on with the conversation `id`
  // (a plain id).
  std::string (*resume_args)(std::string_view id) = nullptr;

  // What follows the agent's command to start a fork of the conversation
  // `id` (a plain id); none where the agent cannot fork.
  std::string (*fork_args)(std::string_view id) = nullptr;
  // A running session takes a new model and effort through its live
  // server, without a new launch.
  bool live_settings = false;
  // The models a device may choose from; none where it offers none.
  // `seen` is the newest list its model menu showed. Blocking.
  Result<ModelCatalog> (*model_catalog)(const ModelSettingsPlaces& places, const std::vector<std::string>& seen) =
      nullptr;
  // Its model menus name models worth keeping for `models`.
  bool keeps_model_lists = false;
  // Its model menu may pick a model for this session only, from the phone.
  bool session_model_picker = false;
  // Its reports can miss an interrupt or a turn's end: the keys a person
  // types and its screen mend the status they left.
  bool reports_mended_by_screen = false;

  // The model as a capture with colours tells it, where the plain screen
  // runs it into other words; none where the plain screen tells it whole.
  std::optional<std::string> (*styled_model)(std::string_view styled) = nullptr;

  // Judgements over the readers above.
  // A question status still has more to show on this screen.
  bool (*question_goes_on)(const AgentDriver&, std::string_view screen) = nullptr;
  // The whole question is drawn on an enlarged screen.
  bool (*question_drawn)(const AgentDriver&, std::string_view screen) = nullptr;
  // The agent has redrawn at its own size.
  bool (*redrawn)(const AgentDriver&, std::string_view screen) = nullptr;
  // The screen has finished drawing after a capture.
  bool (*settled)(const AgentDriver&, std::string_view screen) = nullptr;
  // The question sits in a dialog only a capture with colours reads.
  bool (*dialog_shown)(const AgentDriver&, std::string_view screen) = nullptr;
  // A reader's judgement that a permission prompt can be answered holds.
  bool (*permission_answerable)(const AgentDriver&, std::string_view screen, const ScreenQuestion& question) = nullptr;
};

// One driver per agent kind.
struct AgentDrivers {
  std::array<AgentDriver, 3> all;
  const AgentDriver& of(AgentKind kind) const { return all[static_cast<std::size_t>(kind)]; }
  AgentDriver& of(AgentKind kind) { return all[static_cast<std::size_t>(kind)]; }
};

// Every agent's own driver, and one of them.
const AgentDrivers& own_agent_drivers();
const AgentDriver& agent_driver(AgentKind kind);

// A reader's question with the phone's answering taken from it.
std::optional<ScreenQuestion> screen_question_of(std::optional<Question> question);

// The readers every driver starts from: nothing shown, no menu, no question.
AgentDriver plain_driver(AgentKind kind);

// Judgements shared by drivers.
bool always(const AgentDriver&, std::string_view);
bool never(const AgentDriver&, std::string_view);
bool reader_judges_permission(const AgentDriver& driver, std::string_view screen, const ScreenQuestion& question);

}  // namespace corvanel::daemon
