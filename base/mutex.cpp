/*
 * Flips one flag under a briefly held std::mutex, in state that a Guard co-owns with the
 * AsyncMutex.
 */
#include "base/mutex.hpp"

namespace corvanel::base {

AsyncMutex::AsyncMutex() : state_(std::make_shared<detail::MutexState>()) {}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  // The lock held so far is released when `old` leaves scope, even on self-assignment.
  Guard old(std::move(*this));
  state_ = std::move(other.state_);
  return *this;
}

AsyncMutex::Guard::~Guard() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->locked = false;
  state_->waiters.wake_one();
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto state = state_;
  co_await detail::throw_if_cancelled();
  // The flag is checked again after a wake: try_lock() may have taken it first.
  std::unique_lock lock(state->mutex);
  while (state->locked) co_await state->waiters.wait(lock);
  state->locked = true;
  co_return Guard(std::move(state));
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(state_);
}

}  // namespace corvanel::base
