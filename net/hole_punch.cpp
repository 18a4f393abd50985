#include "net/hole_punch.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/channel.hpp"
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
  udp::endpoint from;
  Bytes bytes;
};

// Forwards one socket's datagrams; after a receive error it rests a round.
asio::awaitable<void> forward_datagrams(udp::socket& socket, base::BoundedSender<Arrived> inbox,
                                        base::Clock& clock) {
  std::array<std::uint8_t, 1500> buffer{};
  for (;;) {
    udp::endpoint from;
    auto [ec, size] = co_await socket.async_receive_from(asio::buffer(buffer), from, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      co_await clock.sleep_for(kRound);
      continue;
    }
    // Only datagrams of this exchange's size are worth the inbox.
    if (size != kPunchPacketSize) continue;
    Arrived arrived{from, Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size))};
    if (!co_await inbox.send(std::move(arrived))) co_return;
  }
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

asio::awaitable<std::optional<PunchResult>> punch_holes(PunchState& state, udp::socket& ipv4, udp::socket* ipv6,
                                                        base::Clock& clock) {
  boost::system::error_code ignored;
  ipv4.non_blocking(true, ignored);
  if (ipv6 != nullptr) ipv6->non_blocking(true, ignored);
  co_await base::timeout(clock, 25ms, wait_writable(ipv4));
  if (ipv6 != nullptr) co_await base::timeout(clock, 25ms, wait_writable(*ipv6));

  auto executor = co_await asio::this_coro::executor;
  auto [sender, inbox] = base::make_bounded_channel<Arrived>(64);
  base::TaskSet forwarders;
  forwarders.spawn(executor, forward_datagrams(ipv4, sender, clock));
  if (ipv6 != nullptr) forwarders.spawn(executor, forward_datagrams(*ipv6, sender, clock));

  Instant next_tick = clock.now();
  for (;;) {
    auto [arrived, tick] = co_await base::race_both(inbox.recv(), clock.sleep_until(next_tick));
    if (arrived && *arrived) {
      for (const PunchSend& send : state.datagram((*arrived)->from, (*arrived)->bytes, clock.now())) {
        send_now(ipv4, ipv6, send);
      }
    }
    Instant now = clock.now();
    if (now < next_tick) continue;
    auto round = state.tick(now);
    if (!round) co_return state.result();
    for (const PunchSend& send : *round) send_now(ipv4, ipv6, send);
    // Missed ticks are skipped; the rhythm stays that of the start.
    while (next_tick <= now) next_tick += kRound;
  }
}

}  // namespace corvanel::net
