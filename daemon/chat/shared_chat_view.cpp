/*
 * Gives the chat streams of one terminal a single conversation view to share, and runs reads and
 * searches on it one at a time. `shared_chat_view` finds or makes the view; a read or a search
 * then goes through `run_holding_view`, which starts a separate task that takes the view's lock,
 * does the work and hands the result back. A read also measures the view, and that size later
 * decides whether freeing it is worth a blocking job and a trim of the allocator.
 */
#include "daemon/chat/shared_chat_view.hpp"

#include <malloc.h>

#include <mutex>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/blocking.hpp"
#include "base/oneshot.hpp"
#include "base/task.hpp"
#include "daemon/history/read_conversation.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/history/conversation_state.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;

namespace {

// Freed pages of a large view stay with the allocator's arenas until trimmed.
void give_memory_back() {
  base::post_blocking([] { malloc_trim(0); });
}

}  // namespace

SharedChatView::~SharedChatView() {
  // `bytes` is the size at the last measured read, and 0 for a view never measured; a small view
  // is freed in place by the members' destructors.
  if (bytes->load() < kTrimAfterBytes) return;
  // Freeing a large view walks every row: not on an async thread.
  std::shared_ptr<history::ConversationView> doomed = std::move(view);
  base::post_blocking([doomed]() mutable {
    doomed.reset();
    malloc_trim(0);
  });
}

std::shared_ptr<SharedChatView> shared_chat_view(HostContext& host, std::string_view term) {
  std::lock_guard records(host.terminals.mutex);
  TerminalRecord& record = host.terminals.value.of(term);
  // The terminal's record does not keep the view alive: once the last holder is gone `lock` gives
  // null and a new view is made. Looking and storing under one mutex gives two streams that open
  // together the same view.
  if (auto held = record.shared_chat.lock()) return held;
  auto made = std::make_shared<SharedChatView>();
  record.shared_chat = made;
  return made;
}

namespace {

// A view that shrank by much gives the freed memory back.
void measure_view(SharedChatView& shared) {
  const std::size_t now = shared.view->state.bytes;
  const std::size_t before = shared.bytes->exchange(now);
  // Both tests are needed: the sizes are unsigned, so for a view that grew the difference would
  // wrap to a huge number. Going from 40 MiB to 10 MiB trims; going from 20 MiB to 10 MiB does
  // not.
  if (before > now && before - now >= kTrimAfterBytes) give_memory_back();
}

template <class T, class Work>
asio::awaitable<void> hold_and_run(std::shared_ptr<SharedChatView> shared, Work work, base::OneshotSender<T> reply) {
  auto guard = co_await shared->lock.lock();
  T result = co_await work(*shared);
  (void)reply.send(std::move(result));
}

template <class T, class Work>
asio::awaitable<T> run_holding_view(std::shared_ptr<SharedChatView> shared, Work work) {
  auto executor = co_await asio::this_coro::executor;
  auto [reply, answer] = base::make_oneshot<T>();
  base::spawn(executor, hold_and_run<T>(std::move(shared), std::move(work), std::move(reply))).detach();
  std::optional<T> result = co_await answer.recv();
  // Without a reply the caller gets an empty value: false for a read, an empty string for a
  // search.
  co_return result ? std::move(*result) : T{};
}

// Built outside the coroutine: g++ 12 mishandles aggregates captured by
// copy inside one.
std::function<std::string()> search_job(std::shared_ptr<const history::ConversationView> view,
                                        history::SearchRequest request) {
  return [view = std::move(view), request = std::move(request)] { return history::search_view(*view, request); };
}

}  // namespace

asio::awaitable<void> read_shared_view(std::shared_ptr<SharedChatView> shared, std::string screen,
                                       history::ConversationHint hint, AgentDataPaths paths) {
  // Copies, not moves: g++ 12 mishandles moved-from coroutine parameters
  // in init-captures.
  auto work = [screen, hint, paths](SharedChatView& held) -> asio::awaitable<bool> {
    history::ConversationRead read = co_await history::read_conversation(screen, held.view, hint, paths);
    history::note_read(held.news, read);
    if (read.agent || read.none || !read.rows.empty() || read.earlier > 0) measure_view(held);
    co_return true;
  };
  (void)co_await run_holding_view<bool>(std::move(shared), std::move(work));
}

asio::awaitable<std::string> search_shared_view(std::shared_ptr<SharedChatView> shared,
                                                history::SearchRequest request) {
  auto job = std::make_shared<history::SearchRequest>(std::move(request));
  auto work = [job](SharedChatView& held) -> asio::awaitable<std::string> {
    co_return co_await base::run_blocking(search_job(held.view, *job));
  };
  co_return co_await run_holding_view<std::string>(std::move(shared), std::move(work));
}

}  // namespace corvanel::daemon
