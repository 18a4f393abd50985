#include "net/hole_punch.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/notify.hpp"
#include "base/task.hpp"

namespace corvanel::net {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;

namespace {

constexpr Duration kPunchLength = 20s;
constexpr Duration kRound = 100ms;
constexpr std::size_t kMostOffered = 16;

std::array<std::uint8_t, 8> seq_bytes(std::uint64_t seq) {
  std::array<std::uint8_t, 8> out{};
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seq);
    seq >>= 8;
  }
  return out;
}

std::uint64_t seq_value(const std::array<std::uint8_t, 8>& bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

}  // namespace

PunchState::PunchState(const std::vector<udp::endpoint>& offered, const PathSecret& secret, bool local_only,
                       Instant start)
    : start_(start), tag_(punch_tag(secret)), local_only_(local_only) {
  for (const udp::endpoint& address : offered) {
    if (targets_.size() >= kMostOffered) break;
    if (usable_punch_address(address, local_only)) targets_.push_back(address);
  }
}

Bytes PunchState::probe(std::uint64_t seq) const {
  return write_punch_packet({PunchPacket::Kind::Probe, tag_, seq_bytes(seq)});
}

std::optional<std::vector<PunchSend>> PunchState::tick(Instant now) {
  if (now - start_ > kPunchLength) return std::nullopt;
  std::uint64_t round = send_times_.size();
  send_times_.push_back(now);
  std::vector<PunchSend> sends;
  Bytes datagram = probe(round);
  for (const udp::endpoint& target : targets_) sends.push_back({target, datagram});
  return sends;
}

std::vector<PunchSend> PunchState::datagram(const udp::endpoint& from, ByteView bytes, Instant now) {
  std::vector<PunchSend> sends;
  if (!usable_punch_address(from, local_only_)) return sends;
  auto packet = read_punch_packet(bytes);
  if (!packet || packet->tag != tag_) return sends;
  if (std::find(heard_.begin(), heard_.end(), from) == heard_.end() && heard_.size() < kMostPunchTargets * 2) {
    heard_.push_back(from);
  }
  if (packet->kind == PunchPacket::Kind::Probe) {
    sends.push_back({from, write_punch_packet({PunchPacket::Kind::Reply, tag_, packet->seq})});
    if (std::find(targets_.begin(), targets_.end(), from) == targets_.end() && targets_.size() < kMostPunchTargets) {
      targets_.push_back(from);
      std::uint64_t seq = send_times_.size();
      send_times_.push_back(now);
      sends.push_back({from, probe(seq)});
    }
    return sends;
  }
  std::uint64_t seq = seq_value(packet->seq);
  if (seq >= send_times_.size()) return sends;
  Duration round_trip = now - send_times_[seq];
  auto [entry, added] = fastest_.emplace(from, round_trip);
  if (!added) entry->second = std::min(entry->second, round_trip);
  return sends;
}

bool PunchState::heard(const udp::endpoint& address) const {
  return std::find(heard_.begin(), heard_.end(), address) != heard_.end();
}

std::optional<PunchResult> PunchState::result() const {
  std::optional<PunchResult> best;
  for (const auto& [address, round_trip] : fastest_) {
    if (!best || round_trip < best->round_trip) best = PunchResult{address, round_trip};
  }
  return best;
}

namespace {

struct Arrived {
  bool ipv6 = false;    // which socket
  bool failed = false;  // its receive failed
  udp::endpoint from;
  Bytes bytes;
};

asio::awaitable<Arrived> receive_one(udp::socket& socket, bool ipv6) {
  Bytes buffer(1500);
  udp::endpoint from;
  auto [ec, size] = co_await socket.async_receive_from(asio::buffer(buffer), from, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return Arrived{ipv6, true, {}, {}};
  buffer.resize(size);
  co_return Arrived{ipv6, false, from, std::move(buffer)};
}

// The next datagram of either socket. Both receives run inside this frame,
// so a cancelled run never leaves a receive behind on a socket that the
// caller goes on to hand to QUIC; a datagram that came on both is kept.
asio::awaitable<std::vector<Arrived>> receive_either(udp::socket* ipv4, udp::socket* ipv6) {
  std::vector<Arrived> arrived;
  if (ipv4 != nullptr && ipv6 != nullptr) {
    auto [one, two] = co_await base::race_both(receive_one(*ipv4, false), receive_one(*ipv6, true));
    if (one) arrived.push_back(std::move(*one));
    if (two) arrived.push_back(std::move(*two));
  } else if (ipv4 != nullptr || ipv6 != nullptr) {
    if (ipv4 != nullptr) {
      arrived.push_back(co_await receive_one(*ipv4, false));
    } else {
      arrived.push_back(co_await receive_one(*ipv6, true));
    }
  } else {
    co_await base::never();
  }
  co_return arrived;
}

// One try that never waits: a socket that cannot take the datagram drops it.
void send_now(udp::socket& ipv4, udp::socket* ipv6, const PunchSend& send) {
  udp::socket* socket = send.to.address().is_v4() ? &ipv4 : ipv6;
  if (socket == nullptr) return;
  boost::system::error_code ignored;
  socket->send_to(asio::buffer(send.datagram), send.to, 0, ignored);
}

asio::awaitable<void> wait_writable(udp::socket& socket) {
  co_await socket.async_wait(udp::socket::wait_write, asio::as_tuple(asio::use_awaitable));
}

}  // namespace

bool PunchStop::over(Instant tick, bool answered) {
  if (answered && !first_answered_) first_answered_ = tick;
  if (tick - start_ > 5s) return true;
  return first_answered_ && tick - *first_answered_ > 400ms;
}

asio::awaitable<std::optional<PunchResult>> punch_holes(PunchState& state, udp::socket& ipv4, udp::socket* ipv6,
                                                        base::Clock& clock, PunchStop* stop) {
  boost::system::error_code ignored;
  ipv4.non_blocking(true, ignored);
  if (ipv6 != nullptr) ipv6->non_blocking(true, ignored);
  co_await base::timeout(clock, 25ms, wait_writable(ipv4));
  if (ipv6 != nullptr) co_await base::timeout(clock, 25ms, wait_writable(*ipv6));

  // A socket whose receive failed waits until another event was handled.
  bool rest4 = false;
  bool rest6 = false;
  Instant next_tick = clock.now();
  for (;;) {
    udp::socket* read4 = rest4 ? nullptr : &ipv4;
    udp::socket* read6 = rest6 || ipv6 == nullptr ? nullptr : ipv6;
    auto [arrived, tick] = co_await base::race_both(receive_either(read4, read6), clock.sleep_until(next_tick));
    bool other_event = tick.has_value();
    if (arrived) {
      for (const Arrived& one : *arrived) {
        if (one.failed) {
          (one.ipv6 ? rest6 : rest4) = true;
          continue;
        }
        other_event = true;
        for (const PunchSend& send : state.datagram(one.from, one.bytes, clock.now())) send_now(ipv4, ipv6, send);
      }
    }
    if (other_event) {
      rest4 = false;
      rest6 = false;
    }
    Instant now = clock.now();
    if (now < next_tick) continue;
    if (stop != nullptr && stop->over(now, state.result().has_value())) co_return state.result();
    auto round = state.tick(now);
    if (!round) co_return state.result();
    for (const PunchSend& send : *round) send_now(ipv4, ipv6, send);
    // Missed ticks are skipped; the rhythm stays that of the start.
    while (next_tick <= now) next_tick += kRound;
  }
}

}  // namespace corvanel::net
