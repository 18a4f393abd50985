#include "net/relay_schedule.hpp"

#include <algorithm>

namespace corvanel::net {
namespace {

using namespace std::chrono_literals;

constexpr Duration kBaseWait = 500ms;
constexpr Duration kWaitCap = 30s;
constexpr Duration kFirstRoundWait = 2s;
constexpr Duration kRoundWaitCap = 10s;
constexpr Duration kOfflineWait = 3s;      // at the Network and Lookup steps
constexpr Duration kNoConnectWait = 10s;  // at the Connect and Handshake steps
constexpr int kFailuresKept = 2;
constexpr Duration kPlaceGivenUpAfter = 8s;
constexpr Duration kReplacedWait = 5s;
constexpr Duration kRepeatedReplacedWait = 300s;
constexpr Duration kRepeatedReplacedWindow = 120s;

}  // namespace

RelaySchedule::RelaySchedule(RelayPlaceList& places, std::string host_id)
    : places_(places),
      host_id_(std::move(host_id)),
      current_(places.best_place()),
      wait_(kBaseWait),
      round_wait_(kFirstRoundWait) {}

RelayAttempt RelaySchedule::begin_attempt(Instant now) {
  attempt_start_ = now;
  attempt_timed_out_ = false;
  if (pending_) {
    pending_ = false;
    return {.place = current_, .take_pending = true};
  }
  // The short limit only while another place could take over.
  bool limited = false;
  if (!unlimited_) limited = !tried_.empty() || places_.next_place({current_}).has_value();
  return {.place = current_, .limit = limited ? std::optional(kRelayAttemptLimit) : std::nullopt};
}

RelayAfter RelaySchedule::timed_out(Instant now) {
  attempt_timed_out_ = true;
  return failed({RelayError::Unreachable{RelayStep::Connect, "no answer"}}, now);
}

RelayAfter RelaySchedule::failed(const RelayError& error, Instant now) {
  RelayAfter after;
  const std::string text = relay_error_text(error);
  after.record = text;
  if (text != last_error_text_) {
    after.log.push_back("cannot reach the relay: " + text + "; trying again until it answers");
    last_error_text_ = text;
  }
  const auto* unreachable = std::get_if<RelayError::Unreachable>(&error.kind);
  if (unreachable != nullptr) {
    const bool offline = unreachable->step == RelayStep::Network || unreachable->step == RelayStep::Lookup;
    wait_ = std::max(wait_, offline ? kOfflineWait : kNoConnectWait);
    // Without a network every place fails alike: stay.
    if (unreachable->step == RelayStep::Network) {
      after.wait = take_wait();
      return after;
    }
  }
  if (!streak_) {
    streak_ = Streak{attempt_start_, 1};
  } else {
    ++streak_->count;
  }
  if (unreachable == nullptr || unreachable->step != RelayStep::Lookup) troubled_ = true;
  const bool keep = streak_->count <= kFailuresKept && !attempt_timed_out_ && tried_.empty() &&
                    now - streak_->first < kPlaceGivenUpAfter;
  if (!keep) {
    tried_.push_back(current_);
    streak_.reset();
    if (auto next = places_.next_place(tried_)) {
      after.log.push_back("trying another relay: " + *next);
      last_error_text_.clear();
      current_ = std::move(*next);
      wait_ = kBaseWait;
    } else {
      // A whole round failed: start again at the best place, without the
      // short limit and after a longer wait.
      tried_.clear();
      unlimited_ = true;
      current_ = places_.best_place();
      wait_ = std::max(wait_, round_wait_);
      round_wait_ = std::min(2 * round_wait_, kRoundWaitCap);
    }
  }
  after.wait = take_wait();
  return after;
}

RelayRegistered RelaySchedule::registered() {
  wait_ = kBaseWait;
  streak_.reset();
  unlimited_ = false;
  round_wait_ = kFirstRoundWait;
  if (!tried_.empty()) {
    tried_.clear();
    start_mode_ = troubled_ ? StartMode::Settling : StartMode::Soon;
    troubled_ = false;
  }
  last_error_text_.clear();
  RelayRegistered done{.place = current_, .probe_mode = start_mode_, .log = "connected to the relay at " + current_};
  start_mode_ = StartMode::Normal;
  return done;
}

RelayAfter RelaySchedule::lost(std::string_view why) {
  RelayAfter after = ended("lost the relay connection");
  if (!why.empty()) after.log.back() += " (" + std::string(why) + ")";
  return after;
}

RelayAfter RelaySchedule::silent() {
  if (auto next = places_.next_place({current_})) {
    tried_.push_back(current_);
    current_ = std::move(*next);
    troubled_ = true;
  }
  return ended("the relay stopped responding");
}

RelayAfter RelaySchedule::asleep() {
  start_mode_ = StartMode::Soon;
  return ended("this computer was asleep; connecting to the relay again");
}

RelayAfter RelaySchedule::replaced(Instant now) {
  const bool repeated = last_replaced_ && now - *last_replaced_ < kRepeatedReplacedWindow;
  last_replaced_ = now;
  if (repeated) {
    wait_ = kRepeatedReplacedWait;
    return ended("another computer is connected to the relay as this one (" + host_id_ +
                 "). If ~/.corvanel was copied to it, set that computer up as its own. Retrying in 5 minutes");
  }
  wait_ = kReplacedWait;
  return ended("the relay gave this computer's place to a newer connection");
}

RelayAfter RelaySchedule::moved(std::string nearer) {
  RelayAfter after;
  after.log.push_back("moving to a nearer relay: " + nearer);
  current_ = std::move(nearer);
  pending_ = true;
  return after;
}

RelayAfter RelaySchedule::ended(std::string text) {
  RelayAfter after{.record = text, .log = {text}};
  after.wait = take_wait();
  return after;
}

std::optional<Duration> RelaySchedule::take_wait() {
  const Duration now = wait_;
  wait_ = std::min(2 * wait_, kWaitCap);
  return now;
}

}  // namespace corvanel::net
