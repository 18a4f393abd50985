#pragma once
// AsyncMutex: a lock that may be held across suspension points. lock() waits
// without blocking a thread; the Guard releases it when dropped and may be
// moved into another task; it keeps the mutex's state alive, so it may
// outlive the AsyncMutex object. try_lock() works from plain code.

#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/wait_queue.hpp"

namespace corvanel::base {

namespace detail {
struct MutexState {
  std::mutex mutex;
  bool locked = false;
  WaitQueue waiters;
};
}  // namespace detail

class AsyncMutex {
 public:
  // Holds the lock until dropped.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard();

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<detail::MutexState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::MutexState> state_;
  };

  AsyncMutex();

  asio::awaitable<Guard> lock();
  std::optional<Guard> try_lock();

 private:
  std::shared_ptr<detail::MutexState> state_;
};

}  // namespace corvanel::base
