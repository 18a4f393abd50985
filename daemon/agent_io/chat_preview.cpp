/*
 * Fills the preview text of terminal rows by reading each terminal's conversation through a cached
 * view. The view is taken out of the terminal's record under the lock, used without the lock while
 * the conversation is read, and put back afterwards, so no two readers work on one view.
 */
#include "daemon/agent_io/chat_preview.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "core/utf8.hpp"
#include "daemon/agent_io/paste_typing.hpp"
#include "daemon/agent_io/live_conversation.hpp"
#include "daemon/history/read_conversation.hpp"

namespace corvanel::daemon {

std::string chat_preview_of(const history::ConversationView& view) {
  const auto& rows = view.state.rows;
  if (rows.empty() || rows.back().kind != "agent") return {};
  return utf8::shorten_text(rows.back().text, kChatPreviewChars);
}

namespace {

std::shared_ptr<history::ConversationView> take_view(HostContext& host, const std::string& term) {
  std::lock_guard lock(host.terminals.mutex);
  // Moving the pointer out leaves the record's own empty, which is how a second reader finds
  // nothing and gets a fresh view.
  auto view = std::move(host.terminals.value.of(term).chat_view);
  return view ? view : std::make_shared<history::ConversationView>();
}

// A record erased meanwhile stays erased: its terminal went.
void put_view_back(HostContext& host, const std::string& term, std::shared_ptr<history::ConversationView> view) {
  std::lock_guard lock(host.terminals.mutex);
  if (TerminalRecord* record = host.terminals.value.find(term)) record->chat_view = std::move(view);
}

boost::asio::awaitable<std::string> chat_preview(HostContext& host, std::string term) {
  std::shared_ptr<HostContext> shared = host.shared_from_this();
  auto live = co_await agent_typing_of(host).current_conversation(shared, term);
  // Returns before the view is taken, so a terminal without a running conversation keeps its
  // cached one.
  if (!live || !live.value()) co_return std::string();
  history::ConversationHint hint = conversation_hint(*live.value());
  AgentDataPaths paths = data_paths_of(host);
  std::shared_ptr<history::ConversationView> view = take_view(host, term);
  co_await history::read_conversation(std::string(), view, std::move(hint), std::move(paths));
  // The preview is built before the view is handed back; after that another reader may take and
  // change it.
  std::string preview = chat_preview_of(*view);
  put_view_back(host, term, std::move(view));
  co_return preview;
}

}  // namespace

boost::asio::awaitable<void> fill_chat_previews(HostContext& host, std::vector<TermRow>& rows) {
  // Rows are read one after another, and a row without a chat keeps the preview it had.
  for (TermRow& row : rows) {
    if (row.chat.empty()) continue;
    row.preview = co_await chat_preview(host, row.term.id);
  }
}

}  // namespace corvanel::daemon
