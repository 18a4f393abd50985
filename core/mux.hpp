#pragma once
// The stream multiplexer: many numbered, flow-controlled byte streams inside
// one encrypted session. A pure state machine: the session hands it each
// decrypted frame and calls its operations for local actions; it answers with
// events and queues the frames it wants sent, whole and encoded, on
// `outgoing()`. One frame is one Noise transport message.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "core/result.hpp"
#include "core/bytes.hpp"

namespace corvanel::mux {

constexpr std::size_t kMaxPayload = 60000;
constexpr std::size_t kHeaderSize = 5;
// Bytes reserved behind every frame for the AES-GCM tag it is sealed with.
constexpr std::size_t kSealRoom = 16;
constexpr std::size_t kMaxFrame = kHeaderSize + kMaxPayload;
// Flow-control window per stream and direction.
constexpr std::uint64_t kWindow = 0x40000;
// Consumed bytes that make a WINDOW frame worth sending.
constexpr std::uint64_t kAckThreshold = 8192;
constexpr std::size_t kMaxPeerStreams = 256;
constexpr std::size_t kMaxResetReason = 200;

enum class FrameKind : std::uint8_t { Open = 1, Data = 2, Window = 3, Close = 4, Reset = 5 };

// A payload copied once into the buffer its frame will be: room for the
// header in front and for the seal's tag behind, so neither framing nor
// sealing copies it again.
class Payload {
 public:
  explicit Payload(ByteView bytes);
  std::size_t size() const { return frame_.size() - kHeaderSize; }

 private:
  friend Bytes frame(std::uint32_t id, FrameKind kind, Payload payload);
  Bytes frame_;
};

// Encodes one frame: u32 big-endian id, kind, payload.
Bytes frame(std::uint32_t id, FrameKind kind, ByteView payload);
// The same, writing the header into the payload's own buffer.
Bytes frame(std::uint32_t id, FrameKind kind, Payload payload);

struct Error {
  enum class Kind { Protocol, TooLarge, NoSuchStream, NotWritable, TooManyStreams };
  Kind kind = Kind::Protocol;
  std::string detail;  // the violation, for Protocol

  static Error protocol(std::string detail) { return {Kind::Protocol, std::move(detail)}; }
  static Error of(Kind kind) { return {kind, {}}; }

  // "protocol violation: short frame", "no such stream", ...
  std::string message() const;
  friend bool operator==(const Error&, const Error&) = default;
};

struct Opened {
  std::uint32_t id;
  Bytes payload;
  friend bool operator==(const Opened&, const Opened&) = default;
};
struct Data {
  std::uint32_t id;
  Bytes bytes;
  friend bool operator==(const Data&, const Data&) = default;
};
struct Writable {
  std::uint32_t id;
  friend bool operator==(const Writable&, const Writable&) = default;
};
struct Closed {
  std::uint32_t id;
  friend bool operator==(const Closed&, const Closed&) = default;
};
struct Reset {
  std::uint32_t id;
  std::string reason;
  friend bool operator==(const Reset&, const Reset&) = default;
};
using MuxEvent = std::variant<Opened, Data, Writable, Closed, Reset>;

// The multiplexer's record of one open stream.
struct Stream {
  std::uint64_t send_credit = kWindow;
  std::uint64_t unacked_received = 0;
  std::uint64_t consumed_pending = 0;
  std::uint64_t granted_total = 0;
  std::uint64_t largest_grant = 0;
  bool blocked = false;
};

struct StreamStats {
  std::uint64_t granted_total;
  std::uint64_t largest_grant;
  friend bool operator==(const StreamStats&, const StreamStats&) = default;
};

class Mux {
 public:
  // role 1 on the computer (opens even ids from 2), 0 on a device (odd ids from 1).
  explicit Mux(std::uint8_t role);

  Result<std::uint32_t, Error> open(ByteView payload);
  // NotWritable when data exceeds the stream's credit; the next WINDOW then
  // yields Writable.
  Result<void, Error> send(std::uint32_t id, ByteView data);
  // As above, taking the payload's buffer when it is sent; left as it was otherwise.
  Result<void, Error> send(std::uint32_t id, Payload& data);
  // The application consumed n received bytes; credit goes back in batches.
  void ack(std::uint32_t id, std::uint64_t n);
  void close(std::uint32_t id);
  // Sends at most the reason's first 200 bytes.
  void reset(std::uint32_t id, std::string_view reason);
  // Forgets the stream without telling the peer.
  void remove(std::uint32_t id);
  // An event, no event, or a protocol violation that ends the session; a
  // violation leaves the stream table as it was.
  Result<std::optional<MuxEvent>, Error> receive(ByteView frame);
  // The same for a frame that comes as its header (shorter only when the
  // frame is) and the payload behind it: a DATA event's bytes keep the
  // payload's buffer, which is left as it was unless the event is DATA.
  Result<std::optional<MuxEvent>, Error> receive(ByteView header, Bytes&& payload);
  std::optional<StreamStats> stream_stats(std::uint32_t id) const;

  // Encoded frames to encrypt and send, oldest first.
  std::deque<Bytes>& outgoing() { return outgoing_; }

 private:
  struct IdHash {
    std::size_t operator()(std::uint32_t id) const;
  };
  Result<std::optional<MuxEvent>, Error> receive_frame(ByteView header, ByteView payload, Bytes* owned);

  std::deque<Bytes> outgoing_;
  std::unordered_map<std::uint32_t, Stream, IdHash> streams_;
  std::size_t peer_open_count_ = 0;
  std::uint32_t next_local_id_;
  std::uint8_t peer_parity_;
};

}  // namespace corvanel::mux
