#pragma once
// Reading Claude Code's full-screen interface from a plain pane capture: the
// input box and whether it holds text, the working spinner and the reply
// being written, a paste in progress, the dialogs it asks in (choice lists,
// permission and plan prompts), its model menu and the mode and effort lines
// under the box. Pure functions of the text: a screen that does not fit gives
// false, nothing or "". Every mark below is Claude Code's own, matched byte
// for byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/agents/agent_record.hpp"
#include "daemon/agents/question.hpp"

namespace corvanel::daemon {

// The rows of the input box: the lowest block between two rule lines whose
// first row begins with "❯", right-trimmed.
std::optional<std::vector<std::string>> read_claude_prompt(std::string_view screen);
// Only prompt marks, blanks or the placeholder suggestion.
bool claude_input_is_empty(const std::vector<std::string>& box);
// "❯", a blank, then `Try "…"`.
bool is_claude_try_hint(std::string_view line);
bool claude_prompt_has_text(const std::vector<std::string>& box);
// In a styled capture (`capture-pane -e`), the box's one row holds only a
// dim placeholder, such as "Once fixed, send a message" after an error: all
// its letters are dim but the first, which may be the cursor drawn inverse.
bool claude_prompt_is_placeholder(std::string_view styled);

// The working line: begins with a blank and holds the interrupt hint, whole
// or cut at the screen's edge.
bool is_claude_spinner_line(std::string_view line);
bool starts_with_spinner_glyph(std::string_view line);
bool claude_screen_busy(std::string_view screen);

struct SpinnerStatus {
  std::optional<std::uint64_t> secs;
  std::string verb;
  std::string tokens;
  friend bool operator==(const SpinnerStatus&, const SpinnerStatus&) = default;
};
std::optional<SpinnerStatus> read_claude_spinner_status(std::string_view screen);

// "1m 5s" and the like: words of digits and one of s, m, h.
std::optional<std::uint64_t> parse_duration_secs(std::string_view text);

bool claude_is_pasting(std::string_view screen);
// The reply above the box while the agent works, at most its last 12 lines.
std::string read_claude_live_reply(std::string_view screen);
// The messages Claude Code shows as queued above its box (a "❯" row with
// an indented "⎿ Queued" row below it), one a line; "" when none.
std::string read_claude_queued(std::string_view screen);

struct Cursor {
  bool visible = false;
  std::uint64_t x = 0;
  std::uint64_t y = 0;
};
// 0: the box is empty; 1: the row still shows just the typed text with the
// cursor at its end; 2: changed, or cannot tell.
int claude_prompt_matches_snapshot(std::string_view screen, std::uint64_t expected_row, std::string_view snapshot,
                                   const Cursor& cursor, bool armed);
// A lone digit or Escape, or any text with a line break: sent as keys.
bool is_keystroke_text(std::string_view text);

// The dialog box at the bottom: the lines under the last rule line, when
// its last three words are "esc to cancel".
std::optional<std::vector<std::string>> claude_box_lines(std::string_view screen);
// The box holds a "↑ N more" or "↓ N more" row.
bool claude_list_has_more(std::string_view screen);
// A rule line, unless the screen scrolls content ("↑ … more lines").
bool is_rule_line(std::string_view screen, std::string_view line);
// The "❯ "-marked choice list below the last rule line, with no input box.
std::optional<Question> claude_screen_prompt(std::string_view screen);
// Labels the screen wrapped or cut get their full text from the question's
// options (the JSON of `questions` the hook stored).
void read_claude_checkboxes(std::vector<Choice>& choices, std::string_view expected);
bool is_free_text_choice(std::string_view label);
bool classify_yes_no(const Question& question);
bool starts_with_no(std::string_view text);

bool claude_model_menu_open(std::string_view screen);
std::optional<ModelMenu> read_claude_model_menu(std::string_view screen, const std::optional<Question>& question);
// Permission mode and effort from the lines under the box and, with
// `use_banner` and no model yet, the model from the start banner. Changes
// only model, effort and permission.
void read_claude_header(std::string_view screen, AgentSnapshot& snapshot, bool use_banner);

inline constexpr std::size_t kApprovalTextLimit = 10000;

struct ApprovalText {
  std::string about;
  bool whole = false;
  friend bool operator==(const ApprovalText&, const ApprovalText&) = default;
};
// A permission dialog: its question, header and the content between its
// dashed lines; `expected` is the detail the hook recorded, or "".
std::optional<ApprovalText> read_claude_approval(std::string_view screen, std::string_view expected);
// The plan's title and the question of a plan prompt that offers "Tell
// Claude what to change".
std::optional<std::string> read_claude_plan_prompt(std::string_view screen, const std::vector<Choice>& choices);

}  // namespace corvanel::daemon
