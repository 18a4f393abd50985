#pragma once
// Claude Code transcripts as chat rows: one parsed transcript line at a
// time into a ConversationState.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "daemon/history/conversation_state.hpp"

namespace corvanel::history {

void claude_transcript_rows(const boost::json::value& line, ConversationState& state);
// An assistant line's token use as the conversation's context figure, unless
// a newer figure or a later reset is already known.
void claude_usage_of_line(const boost::json::value& line, daemon::ClaudeTranscriptState& settings, std::uint64_t time);

// Markup around commands and notices rather than the person's words.
bool is_command_wrapper(std::string_view text);
std::optional<std::string> tag_text(std::string_view text, std::string_view tag);
std::optional<std::string> slash_command_text(std::string_view text);

}  // namespace corvanel::history
