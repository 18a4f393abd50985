/*
 * Supplies real and manually driven time, and time limits that work on either. SystemClock hands
 * sleeps to Asio timers, while ManualClock files sleepers under their deadline in due_, together
 * with the io_context they run on if it can be found. advance() then walks those deadlines in
 * order, waking sleepers and polling their contexts. ManualClock's mutex guards both times and
 * due_, and is released during polling because a resumed sleeper may lock it again.
 */
#include "base/clock.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvanel::base {

std::uint64_t wall_ms(const Clock& clock) {
  auto since = clock.wall_now().time_since_epoch();
  // A negative count would wrap to a huge value in the unsigned cast.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

Clock::time_point SystemClock::now() const { return std::chrono::steady_clock::now(); }

std::chrono::system_clock::time_point SystemClock::wall_now() const {
  return std::chrono::system_clock::now();
}

asio::awaitable<void> SystemClock::sleep_until(time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace {

// The io_context under a task's executor (a strand of one, or one itself).
asio::io_context* io_context_of(const asio::any_io_executor& ex) {
  using Plain = asio::io_context::executor_type;
  if (const auto* plain = ex.target<Plain>()) return &plain->context();
  if (const auto* strand = ex.target<asio::strand<Plain>>()) return &strand->get_inner_executor().context();
  if (const auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) {
    return io_context_of(strand->get_inner_executor());
  }
  // Sleepers on any other executor are still woken, but advance() does not poll for them.
  return nullptr;
}

}  // namespace

// A fixed, recognisable start: 2025-01-01 00:00:00 UTC on the wall clock.
ManualClock::ManualClock()
    : now_(std::chrono::steady_clock::time_point() + std::chrono::hours(24)),
      wall_(std::chrono::system_clock::time_point(std::chrono::seconds(1735689600))) {}

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::system_clock::time_point ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

void ManualClock::set_wall(std::chrono::system_clock::time_point wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [when, due] : due_) n += due.sleepers.size();
  return n;
}

asio::awaitable<void> ManualClock::sleep_until(time_point deadline) {
  co_await detail::throw_if_cancelled();
  auto ex = co_await asio::this_coro::executor;
  asio::io_context* ctx = io_context_of(ex);
  std::unique_lock lock(mutex_);
  if (deadline <= now_) co_return;
  Due& due = due_[deadline];
  if (ctx != nullptr) due.contexts.insert(ctx);
  co_await due.sleepers.wait(lock, [] {});
}

void ManualClock::advance(duration d) {
  std::unique_lock lock(mutex_);
  const time_point target = now_ + d;
  // The earliest deadline is looked up afresh each round, since a polled sleeper may add another.
  // Advancing 10 s with a sleeper due at 3 s that then sleeps 4 s stops at 3 s, 7 s and 10 s, and
  // wall_ gains 3 + 4 + 3.
  while (!due_.empty() && due_.begin()->first <= target) {
    auto first = due_.begin();
    wall_ += first->first - now_;
    now_ = first->first;
    first->second.sleepers.wake_all();
    std::set<asio::io_context*> contexts = std::move(first->second.contexts);
    due_.erase(first);
    lock.unlock();
    for (asio::io_context* ctx : contexts) {
      if (ctx->get_executor().running_in_this_thread()) continue;
      // A context whose run() ended for lack of work stays stopped, and poll() would then return
      // without running anything.
      if (ctx->stopped()) ctx->restart();
      ctx->poll();
    }
    lock.lock();
  }
  wall_ += target - now_;
  now_ = target;
}

asio::awaitable<bool> timeout(Clock& clock, Clock::duration limit, asio::awaitable<void> work) {
  auto first = co_await race(std::move(work), clock.sleep_for(limit));
  co_return first.index() == 0;
}

}  // namespace corvanel::base
