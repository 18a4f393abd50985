#pragma once
// The waits of the place probe: how long it sleeps before each pass, how a
// change of the relay list pulls the end of a sleep forward, and the
// back-off that spaces out passes after a troubled start. Pure: the probe
// hands in both clocks' readings and what each pass found.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "net/instants.hpp"
#include "net/relay_schedule.hpp"

namespace corvanel::net {

class ProbeSchedule {
 public:
  static constexpr Duration kSoonDelay = std::chrono::seconds(2);
  static constexpr Duration kSettleDelay = std::chrono::seconds(20);
  static constexpr Duration kProbeSpacing = std::chrono::seconds(300);
  static constexpr Duration kLongDelay = std::chrono::seconds(21600);
  static constexpr Duration kSpread = std::chrono::seconds(15);
  // Where the back-off stops doubling, and the wait after a pass in which
  // some place did not answer.
  static constexpr Duration kBackoffCap = 6 * kProbeSpacing;

  // `last_probe`: when the previous pass completed (counts for Normal only).
  ProbeSchedule(StartMode mode, std::optional<Instant> last_probe, Instant now);

  // Begins a sleep of the wait plus the retry jitter; gives its end.
  Instant sleep(Instant now, WallInstant wall_now);
  // The relays changed during the sleep: its end moves to now + 2 s + up to
  // 15 s when that is earlier. Gives the end.
  Instant relays_changed(Instant now, WallInstant wall_now);
  Instant sleep_end() const { return sleep_end_; }

  // The sleep is over and `relays` is the copy to time: false when it holds
  // no place but `current` (the probe then sleeps again).
  bool begin_pass(const std::vector<std::string>& relays, const std::string& current);
  // The pass is measured: `answered` of `listed` places gave a round trip.
  void measured(std::size_t listed, std::size_t answered, bool current_listed);
  // The relays changed during the pass: its measurements are dropped.
  void pass_dropped();
  // The pass found no nearer place.
  void stayed();
  // The registration at the nearer place failed.
  void move_failed();
  // The nearer place left the relays while registering there.
  void better_gone();

  Duration wait() const { return wait_; }
  std::optional<Duration> backoff() const { return backoff_; }

 private:
  void backoff_step();

  Duration wait_;
  std::optional<Duration> backoff_;
  bool all_answered_ = false;
  Instant sleep_end_{};
};

}  // namespace corvanel::net
