#include "daemon/chat/shared_chat_view.hpp"

#include <malloc.h>

#include <mutex>
#include <utility>

#include "base/blocking.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/history/conversation_state.hpp"

namespace corvanel::daemon {

namespace {

// Freed pages of a large view stay with the allocator's arenas until trimmed.
void give_memory_back() {
  base::post_blocking([] { malloc_trim(0); });
}

}  // namespace

SharedChatView::~SharedChatView() {
  if (bytes->load() < kTrimAfterBytes) return;
  // Freeing a large view walks every row: not on an async thread.
  std::shared_ptr<history::ConversationView> doomed(std::move(view));
  base::post_blocking([doomed]() mutable {
    doomed.reset();
    malloc_trim(0);
  });
}

std::shared_ptr<SharedChatView> shared_chat_view(HostContext& host, std::string_view term) {
  std::lock_guard records(host.terminals.mutex);
  TerminalRecord& record = host.terminals.value.of(term);
  if (auto held = record.shared_chat.lock()) return held;
  auto made = std::make_shared<SharedChatView>();
  record.shared_chat = made;
  return made;
}

void measure_view(SharedChatView& shared) {
  const std::size_t now = history::state_bytes(shared.view->state);
  const std::size_t before = shared.bytes->exchange(now);
  if (before > now && before - now >= kTrimAfterBytes) give_memory_back();
}

}  // namespace corvanel::daemon
