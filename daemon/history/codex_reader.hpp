#pragma once
// Codex rollouts as chat rows: one parsed rollout line at a time into a
// ConversationState, with the commands still running kept for the "doing"
// text.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "daemon/history/conversation_state.hpp"

namespace corvanel::history {

void codex_rollout_rows(const boost::json::value& line, ConversationState& state);

// "$ " and the call's command on one line, at most 300 bytes; empty when
// the call names no command.
std::string command_title(const boost::json::value& payload);
std::optional<std::string> call_session_ref(const boost::json::value& payload);
std::optional<std::string> running_ref_of_output(std::string_view output);
ChatRow file_change_row(std::string id, const boost::json::value& item);
std::string command_of_item(const boost::json::value& item);

}  // namespace corvanel::history
