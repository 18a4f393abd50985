#include "net/probe_schedule.hpp"

#include <algorithm>

#include "net/relay_retry_delay.hpp"

namespace corvanel::net {

ProbeSchedule::ProbeSchedule(StartMode mode, std::optional<Instant> last_probe, Instant now) : wait_(kSoonDelay) {
  switch (mode) {
    case StartMode::Soon:
      break;
    case StartMode::Settling:
      wait_ = kSettleDelay;
      backoff_ = kSettleDelay;
      break;
    case StartMode::Normal:
      if (last_probe) {
        const Duration since = now - *last_probe;
        const Duration left = since >= kProbeSpacing ? Duration::zero() : kProbeSpacing - since;
        wait_ = std::max(left, kSoonDelay);
      }
      break;
  }
}

Instant ProbeSchedule::sleep(Instant now, WallInstant wall_now) {
  sleep_end_ = now + relay_retry_delay(wait_, wall_now);
  return sleep_end_;
}

Instant ProbeSchedule::relays_changed(Instant now, WallInstant wall_now) {
  const auto spread = std::chrono::duration<double>(kSpread) * relay_jitter_fraction(wall_now);
  const Instant soon = now + kSoonDelay + std::chrono::duration_cast<Duration>(spread);
  sleep_end_ = std::min(sleep_end_, soon);
  return sleep_end_;
}

bool ProbeSchedule::begin_pass(const std::vector<std::string>& relays, const std::string& current) {
  wait_ = kLongDelay;
  return std::any_of(relays.begin(), relays.end(), [&](const std::string& place) { return place != current; });
}

void ProbeSchedule::measured(std::size_t listed, std::size_t answered, bool current_listed) {
  all_answered_ = answered >= listed;
  if (!all_answered_) wait_ = std::min(kBackoffCap, kLongDelay);
  if (!current_listed) wait_ = kProbeSpacing;
}

void ProbeSchedule::pass_dropped() { wait_ = kSoonDelay; }

void ProbeSchedule::stayed() {
  if (all_answered_) backoff_.reset();
  backoff_step();
}

void ProbeSchedule::move_failed() {
  wait_ = kProbeSpacing;
  backoff_step();
}

void ProbeSchedule::better_gone() { wait_ = kSoonDelay; }

void ProbeSchedule::backoff_step() {
  if (!backoff_) return;
  wait_ = std::min(*backoff_, wait_);
  backoff_ = std::min(2 * *backoff_, kBackoffCap);
}

}  // namespace corvanel::net
