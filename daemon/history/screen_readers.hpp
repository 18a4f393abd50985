#pragma once
// Readers of an agent's captured screen and title that need no agent's own
// screen tests: the input box of opencode, whether a box is there at all, a
// pasted message showing, the topic in a terminal's title, an answer already
// shown, and small comparisons of questions.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "daemon/history/chat_row.hpp"
#include "daemon/history/conversation_state.hpp"
#include "daemon/history/record_files.hpp"

namespace corvanel::history {

// The `about` texts are equal once every "☒" is read as "☐".
bool same_ignoring_checkmarks(const Question& a, const Question& b);
bool question_has_choice(const Question& question, std::uint32_t n, std::string_view label);
// Claude Code and opencode; Codex's box is read by its own screen reader.
std::optional<std::string> input_box_text(AgentKind agent, std::string_view screen);
// Claude Code and opencode.
bool input_box_missing(AgentKind agent, std::string_view screen);
bool screen_shows_paste(std::string_view text, std::string_view message);
// Claude Code and opencode titles; empty when the title has none.
std::string topic_from_title(AgentKind agent, std::string_view title);
bool screen_ends_recent_answer(const ConversationState& state, std::string_view text);
std::optional<std::pair<std::string, std::string>> split_session_only(std::string_view text);

}  // namespace corvanel::history
