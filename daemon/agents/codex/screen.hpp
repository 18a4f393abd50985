#pragma once
// Questions about a captured Codex pane, asked by the terminal list, the
// request handlers and the conversation view: is Codex starting, working,
// updating, asking, which menu is open, what is typed, what its status line
// and its last output show. Pure functions of the text; a screen that does
// not fit gives false, nothing or "". The marks are Codex's own texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/agents/agent_record.hpp"

namespace corvanel::daemon {

bool is_codex_menu_footer(std::string_view screen);
bool codex_banner_visible(std::string_view screen);
bool codex_update_banner_shown(std::string_view screen);
// A line begins with Codex's prompt mark ("›" or "»").
bool codex_prompt_shown(std::string_view screen);
bool codex_is_working(std::string_view screen);
// `input` is the text read from the input box.
bool codex_input_has_text(std::string_view input);
bool is_none_of_the_above(std::string_view label);
bool codex_cursor_in_input(std::string_view screen, std::size_t cursor_row);

// Which menu is open: only its kind, "model" or "effort".
struct CodexMenuReading {
  std::string kind;
  friend bool operator==(const CodexMenuReading&, const CodexMenuReading&) = default;
};
// `earlier` is the text the caller kept of its own reading of this screen.
std::optional<CodexMenuReading> read_codex_model_menu(std::string_view screen,
                                                      std::optional<std::string_view> earlier = std::nullopt);

// The status line below the input ("<model> <effort> · ...") into the
// snapshot's model and effort.
void read_codex_reasoning_menu(std::string_view screen, AgentSnapshot& snapshot);

struct CodexWorkingLine {
  std::string verb;
  std::optional<std::uint64_t> seconds;
  std::string tokens;  // Codex shows none
  friend bool operator==(const CodexWorkingLine&, const CodexWorkingLine&) = default;
};
std::optional<CodexWorkingLine> read_codex_working_line(std::string_view screen);

// The input block, its first line still with the prompt mark.
std::optional<std::string> read_codex_prompt(std::string_view screen);

// What Codex showed last above its input while it works; "" otherwise.
std::string read_codex_recent_output(std::string_view screen);

bool codex_questions_waiting(std::string_view screen);
bool codex_question_open(std::string_view screen);
bool read_codex_question(std::string_view screen);
bool read_codex_approval(std::string_view screen, std::string_view question);
bool codex_approval_question(std::string_view screen, std::string_view question);

}  // namespace corvanel::daemon
