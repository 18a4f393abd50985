#include "base/notify.hpp"

namespace corvanel::base {

void Notify::notify_one() {
  std::lock_guard lock(mutex_);
  hand_on();
}

void Notify::hand_on() {
  if (!waiters_.wake_one()) kept_ = true;
}

asio::awaitable<void> Notify::notified() {
  co_await detail::throw_if_cancelled();
  std::unique_lock lock(mutex_);
  if (kept_) {
    kept_ = false;
    co_return;
  }
  // A wake is this waiter's notification; one that meets a cancellation
  // goes to the next waiter or is kept.
  co_await waiters_.wait(lock, [this] { hand_on(); });
}

asio::awaitable<void> never() {
  Notify nobody;
  co_await nobody.notified();
}

}  // namespace corvanel::base
