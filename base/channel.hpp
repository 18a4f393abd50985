#pragma once
// Multi-producer channels. make_channel gives an unbounded queue whose
// senders never wait; make_bounded_channel one whose senders wait for room.
// The receiver learns when every strong sender is gone (recv() yields
// nullopt once the queue is drained); weak senders do not keep it open but
// can be upgraded while a strong one lives. Thread-safe.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/wait_queue.hpp"

namespace corvanel::base {

namespace detail {

// The queue and the counts both ends share.
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  std::deque<T> queue;
  const std::size_t capacity;  // 0: unbounded
  std::size_t senders = 1;     // strong senders alive
  bool closed = false;         // the receiver closed or dropped its end
  WaitQueue receiver;          // the one receiver waiting for an item
  WaitQueue room;              // bounded senders waiting for room

  bool full() const { return capacity != 0 && queue.size() >= capacity; }

  void add_sender() {
    std::lock_guard lock(mutex);
    ++senders;
  }
  void drop_sender() {
    std::lock_guard lock(mutex);
    if (--senders == 0) receiver.wake_all();
  }
  // Closes the receiving end; returns what was still queued, to be
  // destroyed outside the lock.
  std::deque<T> close(bool drop_queued) {
    std::deque<T> dropped;
    std::lock_guard lock(mutex);
    closed = true;
    if (drop_queued) dropped.swap(queue);
    room.wake_all();
    return dropped;
  }
};

// What both kinds of sender share: counting and the closed check.
template <class T>
class SenderBase {
 public:
  SenderBase(const SenderBase& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  SenderBase(SenderBase&&) noexcept = default;
  SenderBase& operator=(SenderBase other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~SenderBase() {
    if (state_) state_->drop_sender();
  }

  // True once the receiver closed or dropped its end.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

 protected:
  explicit SenderBase(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<ChannelState<T>> state_;
};

}  // namespace detail

template <class T>
class WeakSender;
template <class T>
class Receiver;

// Sending end of an unbounded channel. Copyable; the channel stays open
// while any copy lives.
template <class T>
class Sender : public detail::SenderBase<T> {
 public:
  // Queues `value`; false (and the value dropped) when the receiver is gone.
  bool send(T value) const {
    auto& s = *this->state_;
    {
      std::lock_guard lock(s.mutex);
      if (s.closed) return false;
      s.queue.push_back(std::move(value));
      s.receiver.wake_one();
    }
    return true;
  }

  WeakSender<T> downgrade() const { return WeakSender<T>(this->state_); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  friend class WeakSender<T>;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : detail::SenderBase<T>(std::move(state)) {}
};

// A sender that does not keep the channel open.
template <class T>
class WeakSender {
 public:
  WeakSender() = default;

  // A strong sender while at least one other strong sender lives.
  std::optional<Sender<T>> upgrade() const {
    auto state = state_.lock();
    if (!state) return std::nullopt;
    std::lock_guard lock(state->mutex);
    if (state->senders == 0) return std::nullopt;
    ++state->senders;
    return Sender<T>(std::move(state));
  }

 private:
  friend class Sender<T>;
  explicit WeakSender(std::weak_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  std::weak_ptr<detail::ChannelState<T>> state_;
};

// Sending end of a bounded channel. Copyable.
template <class T>
class BoundedSender : public detail::SenderBase<T> {
 public:
  enum class TrySend { Sent, Full, Closed };

  // Waits for room, then queues `value`; false when the receiver is gone.
  asio::awaitable<bool> send(T value) const {
    auto state = this->state_;
    co_await detail::throw_if_cancelled();
    std::unique_lock lock(state->mutex);
    while (!state->closed && state->full()) co_await state->room.wait(lock);
    if (state->closed) co_return false;
    state->queue.push_back(std::move(value));
    state->receiver.wake_one();
    co_return true;
  }

  // Queues `value` if there is room; moves from it only when Sent.
  TrySend try_send(T&& value) const {
    auto& s = *this->state_;
    std::lock_guard lock(s.mutex);
    if (s.closed) return TrySend::Closed;
    if (s.full()) return TrySend::Full;
    s.queue.push_back(std::move(value));
    s.receiver.wake_one();
    return TrySend::Sent;
  }

 private:
  template <class U>
  friend std::pair<BoundedSender<U>, Receiver<U>> make_bounded_channel(std::size_t capacity);
  explicit BoundedSender(std::shared_ptr<detail::ChannelState<T>> state)
      : detail::SenderBase<T>(std::move(state)) {}
};

// The one receiving end of a channel. Move-only; dropping it closes the
// channel and drops what is queued.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    Receiver old(std::move(*this));
    state_ = std::move(other.state_);
    return *this;
  }
  ~Receiver() {
    if (state_) state_->close(true);
  }

  // The next item; nullopt once every strong sender is gone (or close() was
  // called) and the queue is drained.
  asio::awaitable<std::optional<T>> recv() {
    auto state = state_;
    co_await detail::throw_if_cancelled();
    std::unique_lock lock(state->mutex);
    while (state->queue.empty()) {
      if (state->senders == 0 || state->closed) co_return std::nullopt;
      co_await state->receiver.wait(lock);
    }
    co_return take(*state);
  }

  // The next item if one is queued now.
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    return take(*state_);
  }

  // Refuses further sends; what is queued can still be received.
  void close() { state_->close(false); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  template <class U>
  friend std::pair<BoundedSender<U>, Receiver<U>> make_bounded_channel(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  static std::optional<T> take(detail::ChannelState<T>& s) {
    std::optional<T> item(std::move(s.queue.front()));
    s.queue.pop_front();
    if (s.capacity != 0) s.room.wake_one();
    return item;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>(0);
  return {Sender<T>(state), Receiver<T>(state)};
}

// `capacity` items may wait in the queue; at least one.
template <class T>
std::pair<BoundedSender<T>, Receiver<T>> make_bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
  return {BoundedSender<T>(state), Receiver<T>(state)};
}

}  // namespace corvanel::base
