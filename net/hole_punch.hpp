#pragma once
// Hole punching: rounds of 29-byte probes every 100 ms from the sockets that
// will carry QUIC to the peer's candidates, a reply to every probe, peers'
// unlisted addresses learnt from their probes, and the fastest reply per
// address. The probes carry a tag derived from the attempt's secret, never
// the secret itself, so a watcher of the datagrams cannot take the QUIC path.
// Shared by both sides of an upgrade.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/clock.hpp"
#include "core/bytes.hpp"
#include "net/instants.hpp"

namespace corvanel::net {

using PathSecret = std::array<std::uint8_t, 16>;
using PunchTag = std::array<std::uint8_t, 16>;

inline constexpr std::size_t kPunchPacketSize = 29;
inline constexpr std::size_t kMostPunchTargets = 32;

// The first 16 bytes of HMAC-SHA-256 keyed by the secret over a fixed label.
PunchTag punch_tag(const PathSecret& secret);

struct PunchPacket {
  enum class Kind : std::uint8_t { Probe = 1, Reply = 2 };
  Kind kind = Kind::Probe;
  PunchTag tag{};
  std::array<std::uint8_t, 8> seq{};
};

Bytes write_punch_packet(const PunchPacket& packet);
// A datagram of this exchange with a known kind, else nothing.
std::optional<PunchPacket> read_punch_packet(ByteView datagram);

// Whether probes go to, and are taken from, this address.
bool usable_punch_address(const boost::asio::ip::udp::endpoint& address, bool local_only);

struct PunchSend {
  boost::asio::ip::udp::endpoint to;
  Bytes datagram;
};

struct PunchResult {
  boost::asio::ip::udp::endpoint address;
  Duration round_trip{};
  friend bool operator==(const PunchResult&, const PunchResult&) = default;
};

// The exchange as a state machine; its loop sends what it gives.
class PunchState {
 public:
  PunchState(const std::vector<boost::asio::ip::udp::endpoint>& offered, const PathSecret& secret, bool local_only,
             Instant start);

  // A tick of the ticker: the round's probes, or nothing once 20 s are over.
  std::optional<std::vector<PunchSend>> tick(Instant now);
  std::vector<PunchSend> datagram(const boost::asio::ip::udp::endpoint& from, ByteView bytes, Instant now);
  std::optional<PunchResult> result() const;
  const std::vector<boost::asio::ip::udp::endpoint>& targets() const { return targets_; }
  // Whether a datagram with the right tag came from `address`.
  bool heard(const boost::asio::ip::udp::endpoint& address) const;

 private:
  Bytes probe(std::uint64_t seq) const;

  Instant start_;
  PunchTag tag_;
  bool local_only_;
  std::vector<boost::asio::ip::udp::endpoint> targets_;
  std::vector<Instant> send_times_;
  std::map<boost::asio::ip::udp::endpoint, Duration> fastest_;
  std::vector<boost::asio::ip::udp::endpoint> heard_;
};

// The device's stop rule, asked at every tick: over at the first tick more
// than 5 s after the start, or more than 400 ms after the first tick that
// found an answer.
class PunchStop {
 public:
  explicit PunchStop(Instant start) : start_(start) {}
  bool over(Instant tick, bool answered);

 private:
  Instant start_;
  std::optional<Instant> first_answered_;
};

// The computer's half: runs until 20 s after the state's start (the caller
// drops it sooner on "go"); never fails, and leaves the sockets open for
// QUIC. The state stays with the caller, who learns from it which peer
// addresses were heard.
// The device passes its stop rule, which ends the run sooner.
boost::asio::awaitable<std::optional<PunchResult>> punch_holes(PunchState& state, boost::asio::ip::udp::socket& ipv4,
                                                               boost::asio::ip::udp::socket* ipv6, base::Clock& clock,
                                                               PunchStop* stop = nullptr);

}  // namespace corvanel::net
