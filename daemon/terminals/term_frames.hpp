#pragma once
// The frames a term stream sends its viewer, and the queue between the
// stream and its paced writer. A frame is a kind byte and at most 4096
// payload bytes. Replays and size notices are control frames; output frames
// may be dropped when the viewer falls behind, and a fresh replay (which
// clears the queue first) takes their place.

#include <atomic>
#include <chrono>
#include <limits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "core/bytes.hpp"
#include "daemon/terminals/control_mode.hpp"

namespace corvanel::daemon {

enum class FrameKind : std::uint8_t {
  Replay = 0,      // a piece of a screen replay; the viewer resets its emulator to it
  Output = 1,      // a piece of the pane's live output
  SizeNotice = 2,  // {"cols":..,"mine":..,"rows":..}
};

inline constexpr std::size_t kMaxFramePayload = 4096;
inline constexpr std::uint64_t kStartWindow = 81920;

// The payload of a size notice; `mine` tells the window has the size this viewer asked for.
Bytes size_notice(TermSize size, bool mine);

class FrameQueue {
 public:
  // Called with the queue's lock held; they must not call back into the queue.
  struct Wakeups {
    std::function<void()> ready;    // a frame was queued, or the queue was closed
    std::function<void()> drained;  // the last queued control frame was taken
    std::function<void()> room;     // a frame was taken, leaving at most a window of output
  };

  explicit FrameQueue(Wakeups wakeups = {});

  // Cuts the bytes into frames of the kind; empty bytes queue nothing.
  // Output first fills the last queued frame when that is output too.
  void queue_bridge_frames(FrameKind kind, ByteView bytes);
  // The oldest frame, kind byte first.
  std::optional<Bytes> pop_frame();
  // Drops every output frame; answers whether control frames remain.
  bool drop_output_frames();
  // Drops every frame; a replay replaces whatever is still queued.
  void clear_frames();

  // No more frames will come; the writer ends once the queue is empty.
  void close();
  bool closed() const { return closed_.load(); }

  // Bytes of the queued output frames, kind bytes included.
  std::uint64_t output_bytes() const { return output_bytes_.load(); }
  std::uint64_t control_frames() const { return control_frames_.load(); }

  // The writer's current send window, published by the writer.
  std::uint64_t window() const { return window_.load(); }
  void set_window(std::uint64_t bytes) { window_.store(bytes); }

  // The viewer is more than twice the window behind on output.
  bool output_lags() const { return output_bytes() > 2 * window(); }
  // At most a window of output waits.
  bool has_room() const { return output_bytes() <= window(); }

  // Since when the writer waits for the viewer's credit, published by the
  // writer; nothing while it does not.
  using Instant = std::chrono::steady_clock::time_point;
  std::optional<Instant> waiting_since() const {
    auto since = waiting_since_.load();
    if (since == kNotWaiting) return std::nullopt;
    return Instant(Instant::duration(since));
  }
  void set_waiting_since(std::optional<Instant> since) {
    waiting_since_.store(since ? since->time_since_epoch().count() : kNotWaiting);
  }

 private:
  Wakeups wakeups_;
  std::mutex mutex_;
  std::deque<Bytes> frames_;
  std::atomic<std::uint64_t> output_bytes_{0};
  std::atomic<std::uint64_t> control_frames_{0};
  std::atomic<std::uint64_t> window_{kStartWindow};
  std::atomic<bool> closed_{false};
  static constexpr Instant::rep kNotWaiting = std::numeric_limits<Instant::rep>::min();
  std::atomic<Instant::rep> waiting_since_{kNotWaiting};
};

}  // namespace corvanel::daemon
