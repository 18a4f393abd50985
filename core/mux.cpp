/*
 * Runs the multiplexer's state machine over one table of open streams. Local calls check their
 * arguments, update that table and queue encoded frames on outgoing_; both receive overloads end
 * in receive_frame, which checks a frame against the table and returns at most one event. Credit
 * ties the two directions together: send spends it, ack hands it back as a WINDOW frame, and the
 * peer's WINDOW refills it. Nothing here locks, so calls on one Mux must not overlap.
 */
#include "core/mux.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/crypto.hpp"
#include "core/utf8.hpp"

namespace corvanel::mux {
namespace {

// The last odd id that may be opened. Stepping by 2 from it gives 0xffffffff, which open refuses;
// the even side stops after 0xfffffffc. So next_local_id_ cannot wrap back to ids already used.
constexpr std::uint32_t kLastLocalId = 0xfffffffd;

std::uint32_t read_u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
         std::uint32_t(p[3]);
}

void write_u32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}

// Seeds the stream table's hash once per process, so a peer cannot aim its
// ids at one bucket.
std::uint64_t hash_seed() {
  static const std::uint64_t seed = [] {
    std::uint64_t value = 0x9e3779b97f4a7c15;
    std::uint8_t bytes[8];
    if (crypto::provider().random(bytes)) {
      // Eight shifts of 8 bits push the starting constant out completely, so it remains the seed
      // only if the random source fails.
      for (std::uint8_t b : bytes) value = value << 8 | b;
    }
    return value;
  }();
  return seed;
}

}  // namespace

std::size_t Mux::IdHash::operator()(std::uint32_t id) const {
  std::uint64_t x = (id ^ hash_seed()) * 0xbf58476d1ce4e5b9;
  x ^= x >> 31;
  x *= 0x94d049bb133111eb;
  return static_cast<std::size_t>(x ^ (x >> 29));
}

Payload::Payload(ByteView bytes) {
  // For 100 bytes this reserves 121 and fills 105: 5 for the header that frame() writes later, 100
  // of data, and 16 left as spare capacity for the tag.
  frame_.reserve(kHeaderSize + bytes.size() + kSealRoom);
  frame_.resize(kHeaderSize);
  frame_.insert(frame_.end(), bytes.begin(), bytes.end());
}

Bytes frame(std::uint32_t id, FrameKind kind, ByteView payload) { return frame(id, kind, Payload(payload)); }

Bytes frame(std::uint32_t id, FrameKind kind, Payload payload) {
  // The constructor left the first five bytes blank for this header. Id 2 with kind Data becomes
  // 00 00 00 02 02.
  Bytes out = std::move(payload.frame_);
  write_u32(out.data(), id);
  out[4] = static_cast<std::uint8_t>(kind);
  return out;
}

std::string Error::message() const {
  switch (kind) {
    case Kind::Protocol: return "protocol violation: " + detail;
    case Kind::TooLarge: return "message larger than MAX_PAYLOAD";
    case Kind::NoSuchStream: return "no such stream";
    case Kind::NotWritable: return "stream is not writable yet";
    case Kind::TooManyStreams: return "too many open streams";
  }
  return detail;
}

// Role 1 starts at id 2 and expects odd ids from its peer; role 0 starts at 1 and expects even
// ones. The two sides can therefore open streams at the same time without agreeing on ids.
Mux::Mux(std::uint8_t role)
    : next_local_id_(std::uint32_t(role) + 1), peer_parity_(static_cast<std::uint8_t>(role & 1)) {}

Result<std::uint32_t, Error> Mux::open(ByteView payload) {
  if (payload.size() > kMaxPayload) return Error::of(Error::Kind::TooLarge);
  // Both checks come before any change, so a refused open uses up no id and leaves no stream
  // behind.
  if (next_local_id_ > kLastLocalId) return Error::of(Error::Kind::TooManyStreams);
  const std::uint32_t id = next_local_id_;
  streams_.emplace(id, Stream{});
  outgoing_.push_back(frame(id, FrameKind::Open, payload));
  next_local_id_ += 2;
  return id;
}

Result<void, Error> Mux::send(std::uint32_t id, ByteView data) {
  if (data.size() > kMaxPayload) return Error::of(Error::Kind::TooLarge);
  Payload payload(data);
  return send(id, payload);
}

Result<void, Error> Mux::send(std::uint32_t id, Payload& data) {
  if (data.size() > kMaxPayload) return Error::of(Error::Kind::TooLarge);
  auto it = streams_.find(id);
  if (it == streams_.end()) return Error::of(Error::Kind::NoSuchStream);
  Stream& stream = it->second;
  if (data.size() > stream.send_credit) {
    // Remembers the refusal so that the next WINDOW frame produces a Writable event. The payload
    // has not been moved yet, so the caller can retry with it.
    stream.blocked = true;
    return Error::of(Error::Kind::NotWritable);
  }
  // Must precede the move below, which takes the buffer that data.size() measures.
  stream.send_credit -= data.size();
  outgoing_.push_back(frame(id, FrameKind::Data, std::move(data)));
  return {};
}

void Mux::ack(std::uint32_t id, std::uint64_t n) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  Stream& stream = it->second;
  // Saturate: a caller's count can never wrap the pending total.
  stream.consumed_pending = n > std::numeric_limits<std::uint64_t>::max() - stream.consumed_pending
                                ? std::numeric_limits<std::uint64_t>::max()
                                : stream.consumed_pending + n;
  // Small amounts gather until they reach the threshold. After 5000 and then 4000 consumed bytes,
  // the second call finds 9000 and grants them in one frame, provided that many were received.
  if (stream.consumed_pending < kAckThreshold) return;
  const std::uint64_t received = stream.unacked_received;
  // Credit is capped at what the peer really sent, so an excessive count cannot grant extra
  // window. The pending total is cleared even when the cap cuts it. The window check on DATA keeps
  // this value within 0x40000, so it fits the 32-bit field.
  const std::uint64_t credit = std::min(stream.consumed_pending, received);
  stream.consumed_pending = 0;
  stream.unacked_received -= credit;
  if (received == 0) return;
  std::uint8_t payload[4];
  write_u32(payload, static_cast<std::uint32_t>(credit));
  outgoing_.push_back(frame(id, FrameKind::Window, payload));
}

void Mux::close(std::uint32_t id) {
  // An unknown or already removed id is ignored, so closing twice queues one CLOSE.
  if (!streams_.contains(id)) return;
  remove(id);
  outgoing_.push_back(frame(id, FrameKind::Close, {}));
}

void Mux::reset(std::uint32_t id, std::string_view reason) {
  if (!streams_.contains(id)) return;
  remove(id);
  outgoing_.push_back(frame(id, FrameKind::Reset, as_bytes(reason.substr(0, kMaxResetReason))));
}

void Mux::remove(std::uint32_t id) {
  // Streams opened by the peer alone count towards its limit, recognised by parity. Requiring an
  // actual erase keeps a repeated remove from lowering the count twice.
  if (streams_.erase(id) == 1 && (id & 1) == peer_parity_) --peer_open_count_;
}

Result<std::optional<MuxEvent>, Error> Mux::receive(ByteView bytes) {
  if (bytes.size() < kHeaderSize) return Error::protocol("short frame");
  return receive_frame(bytes.first(kHeaderSize), bytes.subspan(kHeaderSize), nullptr);
}

Result<std::optional<MuxEvent>, Error> Mux::receive(ByteView header, Bytes&& payload) {
  if (header.size() < kHeaderSize) return Error::protocol("short frame");
  // The view and the pointer name the same buffer: checks read through the view, and the DATA case
  // may take the buffer through the pointer.
  return receive_frame(header, payload, &payload);
}

Result<std::optional<MuxEvent>, Error> Mux::receive_frame(ByteView header, ByteView payload, Bytes* owned) {
  if (payload.size() > kMaxPayload) return Error::protocol("oversized frame");
  const std::uint32_t id = read_u32(header.data());
  const std::uint8_t kind = header[4];

  if (kind == std::uint8_t(FrameKind::Open)) {
    // On the computer peer_parity_ is 1, so id 3 passes while 4 is refused. Id 0 is even and needs
    // its own test.
    if (id == 0 || (id & 1) != peer_parity_) {
      return Error::protocol("peer opened a stream id that is not its own");
    }
    if (streams_.contains(id)) return Error::protocol("stream opened twice");
    // Reaching the limit is answered with a RESET and does not end the session. The stream is not
    // recorded, so frames the peer already sent on it are dropped below.
    if (peer_open_count_ >= kMaxPeerStreams) {
      outgoing_.push_back(frame(id, FrameKind::Reset, as_bytes("too many streams")));
      return std::optional<MuxEvent>();
    }
    ++peer_open_count_;
    streams_.emplace(id, Stream{});
    return std::optional<MuxEvent>(Opened{id, Bytes(payload.begin(), payload.end())});
  }

  auto it = streams_.find(id);
  // Late frames for a stream that is gone are dropped silently.
  if (it == streams_.end()) return std::optional<MuxEvent>();
  Stream& stream = it->second;
  switch (static_cast<FrameKind>(kind)) {
    case FrameKind::Data:
      // Tested before adding, so a violation leaves the count alone. The count falls only when ack
      // returns credit.
      if (stream.unacked_received + payload.size() > kWindow) {
        return Error::protocol("peer exceeded the flow-control window");
      }
      stream.unacked_received += payload.size();
      if (owned) return std::optional<MuxEvent>(Data{id, std::move(*owned)});
      return std::optional<MuxEvent>(Data{id, Bytes(payload.begin(), payload.end())});
    case FrameKind::Window: {
      if (payload.size() != 4) return Error::protocol("bad WINDOW frame");
      const std::uint32_t credit = read_u32(payload.data());
      // The sum is 64 bits wide, so even a 32-bit maximum grant cannot wrap past this test.
      if (stream.send_credit + credit > kWindow) {
        return Error::protocol("WINDOW grants more than was consumed");
      }
      stream.send_credit += credit;
      stream.granted_total += credit;
      stream.largest_grant = std::max<std::uint64_t>(stream.largest_grant, credit);
      // Writable follows a refused send, not every grant. A small grant may still not cover the
      // refused payload; that send then fails again and sets blocked once more.
      if (!stream.blocked) return std::optional<MuxEvent>();
      stream.blocked = false;
      return std::optional<MuxEvent>(Writable{id});
    }
    case FrameKind::Close:
      remove(id);
      return std::optional<MuxEvent>(Closed{id});
    case FrameKind::Reset: {
      std::string reason = utf8::decode_lossy(payload);
      remove(id);
      return std::optional<MuxEvent>(Reset{id, std::move(reason)});
    }
    case FrameKind::Open:
      break;
  }
  // An unknown kind gets here when its id is an open stream; for other ids it was dropped above.
  return Error::protocol("unknown frame type");
}

std::optional<StreamStats> Mux::stream_stats(std::uint32_t id) const {
  auto it = streams_.find(id);
  if (it == streams_.end()) return std::nullopt;
  return StreamStats{it->second.granted_total, it->second.largest_grant};
}

}  // namespace corvanel::mux
