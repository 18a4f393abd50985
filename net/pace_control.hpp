#pragma once
// The pacing controller of one stream: a window of bytes in flight that grows
// while round trips stay within 250 ms of the best one seen and shrinks when
// queueing delay builds up. Progress is measured by the peer's flow-control
// credit. Pure logic on given times, so its rules can be checked exactly.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "net/flow_status.hpp"

namespace corvanel::net {

using PaceInstant = std::chrono::steady_clock::time_point;
using PaceDuration = std::chrono::steady_clock::duration;

struct PaceSettings {
  std::uint64_t window;
  std::uint64_t default_grant;  // stands in for the largest grant while none came
  PaceDuration wait_limit;      // how long a held piece waits for a change
};

// The control and chat streams.
inline constexpr PaceSettings kControlPace{81920, 65536, std::chrono::seconds(90)};
// The port streams of previews.
inline constexpr PaceSettings kPortPace{81920, 65536, std::chrono::seconds(3600)};
// The frames of terminal streams; a frame waits as long as the viewer is silent.
inline constexpr PaceSettings kTermPace{81920, 65536, std::chrono::seconds(3600)};
// The control stream after its owner restarts the pace.
inline constexpr std::uint64_t kRestartWindow = 32768;
inline constexpr std::uint64_t kRestartGrant = 8192;

inline constexpr std::uint64_t kPaceWindowCap = 262144;
inline constexpr std::uint64_t kPaceFloorMargin = 8192;
inline constexpr PaceDuration kQueueingAllowance = std::chrono::milliseconds(250);

struct PaceSample {
  std::uint64_t sent_total;  // bytes sent on the stream after the piece
  PaceInstant at;            // when the piece was handed to the session
};

struct PaceControl {
  std::deque<PaceSample> samples;
  std::optional<PaceDuration> min_rtt;
  std::uint64_t window;
  std::uint64_t sent_total = 0;
  std::uint64_t adjust_mark = 0;
  std::uint64_t default_grant;
  std::uint32_t path_epoch = 0;
  bool limited = false;

  PaceControl(std::uint64_t start_window, std::uint64_t start_grant)
      : window(start_window), default_grant(start_grant) {}

  // Takes the round trip of the newest acknowledged piece and, at most once
  // per round trip, adjusts the window.
  void update_window(const FlowStatus& status, PaceInstant now);

  // Whether a piece of `length` bytes may go now; false means hold it until
  // the flow status changes. Runs update_window first.
  bool has_room(const FlowStatus& status, std::size_t length, PaceInstant now);

  // Records a piece handed to the session.
  void sent(std::size_t length, PaceInstant now);

  // Starts the round-trip history over with new window and grant figures.
  // The byte count goes on: the peer's credit keeps counting from the
  // stream's start, so bytes in flight stay right across the restart.
  void restart(std::uint64_t start_window, std::uint64_t start_grant);
};

}  // namespace corvanel::net
