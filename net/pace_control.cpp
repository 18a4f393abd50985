#include "net/pace_control.hpp"

#include <algorithm>
#include <limits>

namespace corvanel::net {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint64_t saturating_u64(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

void PaceControl::update_window(const FlowStatus& status, PaceInstant now) {
  if (status.path_epoch != path_epoch) {
    path_epoch = status.path_epoch;
    min_rtt.reset();
    samples.clear();
    return;
  }
  std::uint64_t acked = status.granted_total;
  if (samples.empty() || acked < samples.front().sent_total) return;
  PaceSample newest = samples.front();
  while (!samples.empty() && samples.front().sent_total <= acked) {
    newest = samples.front();
    samples.pop_front();
  }
  PaceDuration rtt = std::max<PaceDuration>(now - newest.at, std::chrono::milliseconds(1));
  min_rtt = min_rtt ? std::min(*min_rtt, rtt) : rtt;
  if (acked < adjust_mark) return;

  using Seconds = std::chrono::duration<double>;
  double ratio = Seconds(*min_rtt + kQueueingAllowance).count() / Seconds(rtt).count();
  if (ratio < 1.0 || limited) {
    ratio = std::clamp(ratio, 0.5, 2.0);
    std::uint64_t scaled = saturating_u64(ratio * static_cast<double>(window));
    std::uint64_t floor = saturating_add(status.largest_grant, kPaceFloorMargin);
    window = std::min(std::max(scaled, floor), kPaceWindowCap);
  }
  adjust_mark = sent_total;
  limited = false;
}

bool PaceControl::has_room(const FlowStatus& status, std::size_t length, PaceInstant now) {
  update_window(status, now);
  std::uint64_t acked = status.granted_total;
  std::uint64_t grant = status.largest_grant != 0 ? status.largest_grant : default_grant;
  if (acked >= sent_total) return true;
  std::uint64_t in_flight = sent_total - acked;
  if (saturating_add(in_flight, length) <= window) return true;
  bool hold = grant < in_flight || saturating_add(length, grant) <= window;
  if (hold) limited = true;
  return !hold;
}

void PaceControl::sent(std::size_t length, PaceInstant now) {
  sent_total += length;
  samples.push_back({sent_total, now});
}

void PaceControl::restart(std::uint64_t start_window, std::uint64_t start_grant) {
  samples.clear();
  min_rtt.reset();
  window = start_window;
  default_grant = start_grant;
  adjust_mark = 0;
  path_epoch = 0;
  limited = false;
}

}  // namespace corvanel::net
