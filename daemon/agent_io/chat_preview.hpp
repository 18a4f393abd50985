#pragma once
// The terminal list's chat preview: the last row of an agent terminal's
// conversation, read through a view kept in the terminal's record.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent_io/term_rows.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/history/conversation_view.hpp"

namespace corvanel::daemon {

inline constexpr std::size_t kChatPreviewChars = 200;

// A last "agent" row's text shortened to 200 characters; empty for any
// other last row, or none.
std::string chat_preview_of(const history::ConversationView& view);

// Fills the preview of every row whose terminal runs an agent. Two lists
// at once never share a view: the second reads through a fresh one.
boost::asio::awaitable<void> fill_chat_previews(HostContext& host, std::vector<TermRow>& rows);

}  // namespace corvanel::daemon
