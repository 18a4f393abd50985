#pragma once
// Notify: a wake-up without data. notify_one() wakes one waiter, or, when
// nobody waits, is kept (at most one) for the next notified(). Thread-safe.

#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "base/wait_queue.hpp"

namespace corvanel::base {

class Notify {
 public:
  void notify_one();
  asio::awaitable<void> notified();

 private:
  void hand_on();  // with mutex_ held

  std::mutex mutex_;
  bool kept_ = false;
  detail::WaitQueue waiters_;
};

// Waits until cancelled: for a branch of a race that must not win it.
asio::awaitable<void> never();

}  // namespace corvanel::base
