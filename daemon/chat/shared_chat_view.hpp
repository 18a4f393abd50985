#pragma once
// The conversation view every chat stream on one terminal shares, of
// whatever connection: read for all of them at once, freed with the last
// of them, its memory then given back to the system.

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/mutex.hpp"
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
  std::unique_ptr<history::ConversationView> view = std::make_unique<history::ConversationView>();
  history::ViewNews news;
  std::shared_ptr<ViewBytes> bytes = std::make_shared<ViewBytes>(0);
};

// The terminal's shared view, made when no stream holds one.
std::shared_ptr<SharedChatView> shared_chat_view(HostContext& host, std::string_view term);

// Measures the view after a read that changed it; a view that shrank by
// much gives the freed memory back.
void measure_view(SharedChatView& shared);

}  // namespace corvanel::daemon
