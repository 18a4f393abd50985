#pragma once
// Readers of an agent's captured screen and title, through each agent's
// driver: the question asked and whether it is an approval prompt, the
// input box and the cursor in it, a pasted message showing, the topic in a
// terminal's title, an answer already shown, and small comparisons of
// questions.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "daemon/history/chat_row.hpp"
#include "daemon/history/conversation_state.hpp"
#include "daemon/history/record_files.hpp"

namespace corvanel::history {

// `hint` is the permission detail a hook recorded, or "".
std::optional<Question> screen_question(AgentKind agent, std::string_view screen, std::string_view hint);
// The question of a dialog panel read from a capture with its colours (they
// tell the selected option); none for an agent that draws no such panel.
std::optional<Question> styled_screen_question(AgentKind agent, std::string_view styled);
// The screen shows an approval prompt for the question (for Claude Code any
// prompt but the plan approval; never for opencode).
bool screen_asks(const Question& question, AgentKind agent, std::string_view screen);
// The `about` texts are equal once every "☒" is read as "☐".
bool same_ignoring_checkmarks(const Question& a, const Question& b);
bool question_has_choice(const Question& question, std::uint32_t n, std::string_view label);
// The number of the choice the agent's selection stands on; 0 when none.
std::uint32_t marked_choice(const Question& question);
std::optional<std::string> input_box_text(AgentKind agent, std::string_view screen);
bool cursor_in_input_box(AgentKind agent, std::string_view screen, bool cursor_visible, std::size_t cursor_row);
bool input_box_missing(AgentKind agent, std::string_view screen);
bool screen_shows_paste(std::string_view text, std::string_view message);
// Empty when the title has none.
std::string topic_from_title(AgentKind agent, std::string_view title);
bool screen_ends_recent_answer(const ConversationState& state, std::string_view text);
std::optional<std::pair<std::string, std::string>> split_session_only(std::string_view text);

}  // namespace corvanel::history
