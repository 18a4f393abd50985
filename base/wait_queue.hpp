#pragma once
// WaitQueue: the first-in first-out list of suspended coroutines under every
// awaitable primitive of base/ (channels, watch, notify, mutex, semaphore,
// clock, blocking jobs). Its owner guards it with the owner's own std::mutex.
// A waiter resumes on its own executor and is cancellable through the usual
// Asio cancellation slot, so a dropped task or a lost race leaves the queue.

#include <cstddef>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

namespace corvanel::base {
namespace asio = boost::asio;
}

namespace corvanel::base::detail {

class Waiter;

// Throws operation_aborted when the calling coroutine has been cancelled.
// Every awaitable primitive checks this before it takes anything, so a
// cancelled wait never consumes a value, a permit or a wake-up.
asio::awaitable<void> throw_if_cancelled();

// Throws the error a cancelled wait ends with.
[[noreturn]] void throw_cancelled();

class WaitQueue {
 public:
  WaitQueue() = default;
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;
  ~WaitQueue();

  // `lk` holds the owner's mutex. Suspends until a wake_one/wake_all and
  // returns with `lk` locked again; a cancellation that comes first throws
  // operation_aborted with `lk` unlocked. When the wake and a cancellation
  // meet, the wake is handed on with `pass_on()` (called under the lock)
  // before the throw, so it is never lost.
  template <class PassOn>
  asio::awaitable<void> wait(std::unique_lock<std::mutex>& lk, PassOn pass_on) {
    std::mutex& guard = *lk.mutex();
    co_await suspend(lk);
    lk = std::unique_lock(guard);
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      pass_on();
      lk.unlock();
      throw_cancelled();
    }
  }

  // As above; a wake that meets a cancellation goes to the next waiter.
  asio::awaitable<void> wait(std::unique_lock<std::mutex>& lk) {
    return wait(lk, [this] { wake_one(); });
  }

  // Both need the owner's mutex held. wake_one returns false when nobody waits.
  bool wake_one();
  void wake_all();
  bool empty() const { return head_ == nullptr; }
  std::size_t size() const { return size_; }

  // Takes a queued waiter off without waking it (cancellation, shutdown).
  void unlink(Waiter* w);

 private:
  asio::awaitable<void> suspend(std::unique_lock<std::mutex>& lk);
  void link(Waiter* w);

  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace corvanel::base::detail
