#include "daemon/host/event_feed.hpp"

#include <utility>

namespace corvanel::daemon {

namespace asio = boost::asio;

EventFeed::Receiver::Receiver(std::shared_ptr<detail::FeedState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->receivers;
  seen_ = state_->version;
}

EventFeed::Receiver::Receiver(Receiver&& other) noexcept
    : state_(std::move(other.state_)), seen_(other.seen_) {}

EventFeed::Receiver& EventFeed::Receiver::operator=(Receiver&& other) noexcept {
  Receiver old(std::move(*this));
  state_ = std::move(other.state_);
  seen_ = other.seen_;
  return *this;
}

EventFeed::Receiver::~Receiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  --state_->receivers;
}

asio::awaitable<bool> EventFeed::Receiver::changed() {
  auto state = state_;
  co_await base::detail::throw_if_cancelled();
  std::unique_lock lock(state->mutex);
  while (state->version == seen_) {
    if (state->closed) co_return false;
    co_await state->waiters.wait(lock, [] {});
  }
  co_return true;
}

bool EventFeed::Receiver::has_news() const {
  std::lock_guard lock(state_->mutex);
  return state_->version != seen_ || state_->closed;
}

std::string EventFeed::Receiver::take() {
  std::lock_guard lock(state_->mutex);
  seen_ = state_->version;
  return state_->text;
}

void EventFeed::Receiver::mark_seen() {
  std::lock_guard lock(state_->mutex);
  seen_ = state_->version;
}

EventFeed::EventFeed() : state_(std::make_shared<detail::FeedState>()) {}

EventFeed::Receiver EventFeed::subscribe() const { return Receiver(state_); }

std::size_t EventFeed::receiver_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->receivers;
}

bool EventFeed::store(detail::FeedState& state, std::string text) {
  if (state.text == text) return false;
  state.text = std::move(text);
  ++state.version;
  state.waiters.wake_all();
  return true;
}

bool EventFeed::publish(std::string text) {
  std::lock_guard lock(state_->mutex);
  return store(*state_, std::move(text));
}

std::uint64_t EventFeed::start_build() {
  std::lock_guard lock(state_->mutex);
  return ++state_->builds_started;
}

bool EventFeed::publish_build(std::string text, std::uint64_t build) {
  std::lock_guard lock(state_->mutex);
  if (build < state_->last_build) return false;
  state_->last_build = build;
  return store(*state_, std::move(text));
}

void EventFeed::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->waiters.wake_all();
}

}  // namespace corvanel::daemon
