#pragma once
// A single-value watch: the sender publishes the latest value, receivers read
// it whenever they like and can wait for the next change. Receivers learn
// that the sender is gone (changed() yields false). Thread-safe.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/wait_queue.hpp"

namespace corvanel::base {

namespace detail {
template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::size_t receivers_alive = 0;
  WaitQueue receivers;
  WaitQueue unread;  // the sender waiting for the last receiver to go
};
}  // namespace detail

template <class T>
class WatchReceiver;

// Move-only; dropping it closes the watch.
template <class T>
class WatchSender {
 public:
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    WatchSender old(std::move(*this));
    state_ = std::move(other.state_);
    return *this;
  }
  ~WatchSender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
    state_->receivers.wake_all();
  }

  // Publishes `value` and wakes every waiting receiver.
  void send(T value) {
    std::lock_guard lock(state_->mutex);
    std::swap(state_->value, value);
    publish();
  }

  // Changes the value in place with `fn(T&)` (run under the watch's lock:
  // keep it short and do not touch the watch from it), then publishes it.
  template <class F>
  void send_modify(F&& fn) {
    std::lock_guard lock(state_->mutex);
    std::forward<F>(fn)(state_->value);
    publish();
  }

  // Runs `fn(T&)` under the lock like send_modify, but publishes (and wakes
  // receivers) only when it returns true; returns what it returned.
  template <class F>
  bool send_if_modified(F&& fn) {
    std::lock_guard lock(state_->mutex);
    if (!std::forward<F>(fn)(state_->value)) return false;
    publish();
    return true;
  }

  // A new receiver that counts the current value as seen.
  WatchReceiver<T> subscribe() const {
    std::uint64_t version = 0;
    {
      std::lock_guard lock(state_->mutex);
      version = state_->version;
    }
    return WatchReceiver<T>(state_, version);
  }

  // A copy of the value last published.
  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // False once every receiver is gone: nobody reads the value any more.
  bool has_receivers() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers_alive != 0;
  }

  // Returns once every receiver is gone.
  asio::awaitable<void> unread() const {
    auto state = state_;
    co_await detail::throw_if_cancelled();
    std::unique_lock lock(state->mutex);
    while (state->receivers_alive != 0) co_await state->unread.wait(lock);
  }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

  void publish() {
    ++state_->version;
    state_->receivers.wake_all();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

// Copyable; each copy keeps its own note of the last value it has seen.
template <class T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) { count(1); }
  WatchReceiver(WatchReceiver&& other) noexcept = default;
  WatchReceiver& operator=(WatchReceiver other) noexcept {
    std::swap(state_, other.state_);
    std::swap(seen_, other.seen_);
    return *this;
  }
  ~WatchReceiver() { count(-1); }

  // A copy of the latest value (does not count as seeing the change).
  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // True once the sender is gone.
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->sender_alive;
  }

  // Waits for a value this receiver has not seen: true when there is one
  // (it is now seen), false once the sender is gone and nothing new is left.
  asio::awaitable<bool> changed() {
    auto state = state_;
    co_await detail::throw_if_cancelled();
    std::unique_lock lock(state->mutex);
    while (state->version == seen_) {
      if (!state->sender_alive) co_return false;
      co_await state->receivers.wait(lock, [] {});
    }
    seen_ = state->version;
    co_return true;
  }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);
  friend class WatchSender<T>;
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {
    count(1);
  }
  void count(int step) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receivers_alive += static_cast<std::size_t>(step);
    if (state_->receivers_alive == 0) state_->unread.wake_all();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
};

// The initial value counts as seen.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(state), WatchReceiver<T>(state, 0)};
}

}  // namespace corvanel::base
