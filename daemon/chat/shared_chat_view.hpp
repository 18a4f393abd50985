#pragma once
// The conversation view every chat stream on one terminal shares, of
// whatever connection: read for all of them at once, freed with the last
// of them, its memory then given back to the system.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/mutex.hpp"
#include "daemon/agents/data_paths.hpp"
#include "daemon/history/chat_search.hpp"
#include "daemon/history/chat_pages.hpp"
#include "daemon/history/conversation_view.hpp"
#include "daemon/serving/services.hpp"

namespace corvanel::daemon {

struct HostContext;

// Views larger than this give their memory back to the system when freed.
inline constexpr std::size_t kTrimAfterBytes = 16 * 1024 * 1024;

struct SharedChatView {
  SharedChatView() = default;
  SharedChatView(const SharedChatView&) = delete;
  SharedChatView& operator=(const SharedChatView&) = delete;
  ~SharedChatView();

  // Held while the view is read, and while a stream takes what it holds.
  base::AsyncMutex lock;
  std::shared_ptr<history::ConversationView> view = std::make_shared<history::ConversationView>();
  history::ViewNews news;
  std::shared_ptr<ViewBytes> bytes = std::make_shared<ViewBytes>(0);
};

// Brings the view up to date with one read, noted for every stream that
// follows it. The read and the search below each run in a task of their
// own that holds the view and its lock to the end: a stream cancelled
// meanwhile never leaves the blocking pool working on a view that it frees
// or that another stream takes.
boost::asio::awaitable<void> read_shared_view(std::shared_ptr<SharedChatView> shared, std::string screen,
                                              history::ConversationHint hint, AgentDataPaths paths);
// The answer to a search of the view.
boost::asio::awaitable<std::string> search_shared_view(std::shared_ptr<SharedChatView> shared,
                                                       history::SearchRequest request);

// The terminal's shared view, made when no stream holds one.
std::shared_ptr<SharedChatView> shared_chat_view(HostContext& host, std::string_view term);


}  // namespace corvanel::daemon
