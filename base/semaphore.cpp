/*
 * Counts free permits down on acquiring and up when a Permit is dropped, in state the permits
 * co-own.
 */
#include "base/semaphore.hpp"

namespace corvanel::base {

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<detail::SemaphoreState>(permits)) {}

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  Permit old(std::move(*this));
  state_ = std::move(other.state_);
  return *this;
}

Semaphore::Permit::~Permit() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  ++state_->available;
  state_->waiters.wake_one();
}

asio::awaitable<Semaphore::Permit> Semaphore::acquire() {
  // Keeps the state alive while suspended, even if the Semaphore goes away.
  auto state = state_;
  co_await detail::throw_if_cancelled();
  std::unique_lock lock(state->mutex);
  while (state->available == 0) co_await state->waiters.wait(lock);
  // The mutex held since the check keeps the count from wrapping below zero.
  --state->available;
  co_return Permit(std::move(state));
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(state_->mutex);
  if (state_->available == 0) return std::nullopt;
  --state_->available;
  return Permit(state_);
}

// The count may change before the caller acts on it.
std::size_t Semaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

}  // namespace corvanel::base
