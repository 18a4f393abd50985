#include "device/dial_race.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace corvanel::device {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Byte for byte, as the relays spell them: "WSS://" is not "wss://".
bool may_follow(std::string_view primary, std::string_view relay) {
  return starts_with(relay, "wss://") || (starts_with(relay, "ws://") && starts_with(primary, "ws://"));
}

bool holds(const auto& list, std::string_view relay) {
  return std::find(list.begin(), list.end(), relay) != list.end();
}

}  // namespace

std::string_view relay_base(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

void queue_relays(std::string_view primary, const std::vector<std::string>& candidates,
                  const std::vector<std::string>& started, std::deque<std::string>& waiting) {
  for (const std::string& candidate : candidates) {
    const std::string_view relay = relay_base(candidate);
    if (!may_follow(primary, relay) || holds(started, relay) || holds(waiting, relay)) continue;
    waiting.emplace_back(relay);
  }
}

DialRace::DialRace(std::string_view first_relay, const std::vector<std::string>& other_relays, Instant now)
    : primary_(relay_base(first_relay)), last_event_(now) {
  started_.push_back(primary_);
  queue_relays(primary_, other_relays, started_, waiting_);
  in_flight_.push_back(primary_);
  starts_.push_back(DialStart{primary_, Duration::zero()});
}

std::vector<DialStart> DialRace::take_starts() { return std::exchange(starts_, {}); }

std::optional<Instant> DialRace::deadline() const {
  if (outcome_ || waiting_.empty()) return std::nullopt;
  return last_event_ + kNextRelayAfter;
}

void DialRace::deadline_passed(Instant now) {
  if (outcome_) return;
  last_event_ = now;
  start_next();
}

void DialRace::failed(std::string_view relay, RelayError error, Instant now) {
  if (outcome_) return;
  last_event_ = now;
  if (auto at = std::find(in_flight_.begin(), in_flight_.end(), relay); at != in_flight_.end()) in_flight_.erase(at);
  const std::string answering(relay);
  using E = RelayError;
  auto offline = [&] {
    keep_if_none(E{E::HostOffline{}});
    start_next();
  };

  if (std::holds_alternative<E::HostOffline>(error.kind)) {
    offline();
  } else if (auto* elsewhere = std::get_if<E::Elsewhere>(&error.kind)) {
    const std::string& named = elsewhere->address;
    if (redirects_ >= kRedirectLimit) {
      offline();
    } else if (holds(in_flight_, named)) {
      // The computer sits at a relay we are still dialling: it may only just
      // have moved there, so this relay gets one more look a little later.
      ++redirects_;
      start(answering, kDialAgainAfter);
    } else if (!may_follow(primary_, named) || named == answering) {
      offline();
    } else {
      ++redirects_;
      if (auto queued = std::find(waiting_.begin(), waiting_.end(), named); queued != waiting_.end())
        waiting_.erase(queued);
      started_.push_back(named);
      start(named, Duration::zero());
    }
  } else if (auto* unsure = std::get_if<E::Unsure>(&error.kind)) {
    keep_if_none(E{E::Busy{}});
    queue_relays(primary_, unsure->relays, started_, waiting_);
    start_next();
  } else if (std::holds_alternative<E::Unauthorized>(error.kind) || std::holds_alternative<E::Rejected>(error.kind) ||
             std::holds_alternative<E::Protocol>(error.kind)) {
    // No other relay would answer differently.
    outcome_ = std::move(error);
    return;
  } else {
    if (answering == primary_) {
      best_error_ = std::move(error);
    } else {
      keep_if_none(std::move(error));
    }
    start_next();
  }
  finish_if_idle();
}

void DialRace::start(std::string relay, Duration delay) {
  in_flight_.push_back(relay);
  starts_.push_back(DialStart{std::move(relay), delay});
}

void DialRace::start_next() {
  if (waiting_.empty()) return;
  std::string next = std::move(waiting_.front());
  waiting_.pop_front();
  started_.push_back(next);
  start(std::move(next), Duration::zero());
}

void DialRace::keep_if_none(RelayError error) {
  if (!best_error_) best_error_ = std::move(error);
}

void DialRace::finish_if_idle() {
  if (!in_flight_.empty()) return;
  outcome_ = best_error_ ? std::move(*best_error_) : RelayError{RelayError::HostOffline{}};
}

}  // namespace corvanel::device
