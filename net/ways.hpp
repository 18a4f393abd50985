#pragma once
// The ways of a session: numbered messages over the first carrier and an
// optional peer-to-peer path, with keep-alives, silence detection, resend
// and reordering. This is the pure logic: it takes events with the time they
// happened and answers with actions for whoever holds the carriers, so it can
// be driven by tests over long schedules without any I/O.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/bytes.hpp"
#include "net/instants.hpp"

namespace corvanel::net {

// What the session publishes about its ways; only changes are published.
struct WaysStatus {
  bool on_path = false;     // a peer-to-peer path carries the numbered messages
  bool first_lost = false;  // the first carrier is gone
  friend bool operator==(const WaysStatus&, const WaysStatus&) = default;
};

// A peer-to-peer path's progress counter; only successive readings are compared.
class PathProbe {
 public:
  virtual ~PathProbe() = default;
  virtual std::uint64_t progress() = 0;
};

// One thing the holder of the carriers must do, in the order given.
struct WaysAction {
  enum class Kind : std::uint8_t {
    ToFirst,    // queue `bytes` on the first carrier
    ToPath,     // queue `bytes` on the path
    DropFirst,  // drop the first carrier: its queue closes, its sender drains what is queued
    DropPath,   // drop the path with its guard
    Publish,    // publish `status`
  };
  Kind kind;
  Bytes bytes;
  WaysStatus status;
};

inline constexpr std::size_t kResumeSize = 17;
inline constexpr std::uint8_t kResumeMark = 0xFF;
inline constexpr std::uint8_t kPathData = 0x00;
inline constexpr std::uint8_t kPathAck = 0x01;
inline constexpr std::size_t kPathHeader = 9;
inline constexpr std::size_t kAckSize = 17;
inline constexpr std::uint64_t kReorderLimit = 64ull << 20;
inline constexpr std::uint64_t kReorderEntryCost = 64;
inline constexpr Duration kKeepAliveEvery = std::chrono::seconds(20);
inline constexpr Duration kSilenceLimit = std::chrono::seconds(60);
inline constexpr Duration kPathCheckEvery = std::chrono::milliseconds(100);

inline constexpr const char* kConnectionClosed = "connection closed";
inline constexpr const char* kPeerStoppedResponding = "peer stopped responding";
inline constexpr const char* kOutOfCount = "protocol violation: messages out of count";

// Builders of the messages the two ends' ways exchange.
Bytes resume_message(std::uint64_t next_in, std::uint64_t oldest_unacked);
Bytes path_data_message(std::uint64_t number, const Bytes& message);
Bytes path_ack_message(std::uint64_t next_in, std::uint64_t received_count);

class Ways {
 public:
  // The first carrier is present from the start; `refused` is its shared flag.
  Ways(std::shared_ptr<const std::atomic<bool>> refused, Instant now);

  // A message of the session to carry; numbered whichever way takes it.
  Result<void> send(Bytes message, Instant now);

  // What came from the first carrier: a message from the peer, or its
  // failure text ("connection closed" when it ended).
  Result<void> first_received(Bytes message, Instant now);
  Result<void> first_failed(const std::string& text, Instant now);
  // A sign of life from the first carrier's own link (a relay's pong or
  // text), not from the peer. It counts as word from the peer only until the
  // peer has sent a keep-alive of its own: an older peer sends its
  // keep-alives to the relay alone.
  void first_hop_heard(Instant now);

  // What came from the path: a message, or its failure (its text is not kept).
  Result<void> path_received(Bytes message);
  Result<void> path_failed();

  // Called once `deadline()` has passed.
  Result<void> tick(Instant now);

  // True when the path was taken; false means the holder drops what it was offered.
  bool add_path(std::unique_ptr<PathProbe> probe, Duration stuck_threshold, Instant now);
  Result<void> drop_path();

  // The oldest message ready for the session, if any.
  std::optional<Bytes> take_delivered();
  bool has_delivered() const { return !delivered_.empty(); }

  // The actions gathered since the last call, oldest first.
  std::vector<WaysAction> take_actions();

  Instant deadline() const;
  bool has_first() const { return has_first_; }
  bool on_path() const { return path_.has_value(); }
  std::uint32_t path_epoch() const { return path_epoch_; }

 private:
  struct Path {
    std::unique_ptr<PathProbe> probe;
    Duration stuck_threshold;
    std::deque<Instant> send_times;
    std::uint64_t last_progress = 0;
    Instant last_progress_at;
    std::optional<Instant> lost_at;
    std::uint64_t acked_count = 0;
    std::uint64_t received_count = 0;
  };

  Result<void> deliver(std::uint64_t number, Bytes message);
  Result<void> first_carrier_lost(const std::string& text, Instant now);
  void send_ack();
  void publish(WaysStatus status);
  void act(WaysAction::Kind kind, Bytes bytes = {});
  std::uint64_t oldest_unacked() const;

  std::shared_ptr<const std::atomic<bool>> refused_;
  bool has_first_ = true;
  std::optional<Path> path_;
  WaysStatus published_;
  Instant last_heard_;             // from the first carrier, its own link included
  Instant last_from_peer_;         // from the first carrier, the peer's messages only
  bool peer_keeps_alive_ = false;  // a keep-alive came from the peer itself
  Instant next_keepalive_;
  Instant next_tick_;
  std::uint64_t next_out_ = 0;
  std::uint64_t next_in_ = 0;
  std::uint64_t first_seq_ = 0;
  std::deque<std::pair<std::uint64_t, Bytes>> unacked_;
  std::deque<Bytes> delivered_;
  std::map<std::uint64_t, Bytes> reorder_;
  std::uint64_t reorder_bytes_ = 0;
  std::uint32_t path_epoch_ = 0;
  std::vector<WaysAction> actions_;
};

}  // namespace corvanel::net
