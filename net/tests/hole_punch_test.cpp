#include "net/hole_punch.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "net/tests/run_async.hpp"

namespace corvanel::net {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;

const PathSecret kSecret{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const Instant kStart{};

udp::endpoint at(const char* address, std::uint16_t port = 4000) { return {asio::ip::make_address(address), port}; }

Bytes packet(PunchPacket::Kind kind, std::uint64_t seq, PunchTag tag = punch_tag(kSecret)) {
  PunchPacket p{kind, tag, {}};
  for (int i = 7; i >= 0; --i, seq >>= 8) p.seq[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seq);
  return write_punch_packet(p);
}

TEST(PunchPacket, LayoutAndTag) {
  Bytes probe = packet(PunchPacket::Kind::Probe, 0x0102);
  ASSERT_EQ(probe.size(), kPunchPacketSize);
  EXPECT_EQ(Bytes(probe.begin(), probe.begin() + 5), (Bytes{0x01, 'q', 'v', 'p', 1}));
  EXPECT_EQ(probe[27], 0x01);
  EXPECT_EQ(probe[28], 0x02);
  // The tag is not the secret, and differs for another secret.
  PunchTag tag = punch_tag(kSecret);
  EXPECT_FALSE(std::equal(tag.begin(), tag.end(), kSecret.begin()));
  PathSecret other = kSecret;
  other[0] ^= 1;
  EXPECT_NE(punch_tag(other), tag);
}

TEST(PunchAddress, Table) {
  struct Case {
    const char* address;
    std::uint16_t port;
    bool off;
    bool on;
  };
  for (Case c : std::vector<Case>{{"192.0.2.10", 4000, true, false},
                                  {"198.18.0.1", 4000, true, false},
                                  {"10.0.0.1", 0, false, false},
                                  {"0.1.2.3", 4000, false, false},
                                  {"255.255.255.255", 4000, false, false},
                                  {"169.254.1.1", 4000, false, false},
                                  {"239.1.1.1", 4000, false, false},
                                  {"127.0.0.1", 4000, false, true},
                                  {"127.5.0.1", 4000, false, true},
                                  {"::1", 4000, false, true},
                                  {"2001:db8::1", 4000, true, false},
                                  {"fd00::1", 4000, false, false},
                                  {"fe80::1", 4000, false, false}}) {
    EXPECT_EQ(usable_punch_address(at(c.address, c.port), false), c.off) << c.address;
    EXPECT_EQ(usable_punch_address(at(c.address, c.port), true), c.on) << c.address;
  }
}

TEST(PunchState, TargetsAreTheFirstSixteenUsable) {
  std::vector<udp::endpoint> offered{at("127.0.0.1"), at("0.0.0.1")};
  for (int i = 1; i <= 20; ++i) offered.push_back(at(("10.0.0." + std::to_string(i)).c_str()));
  offered.push_back(at("2001:db8::1"));
  PunchState state(offered, kSecret, false, kStart);
  ASSERT_EQ(state.targets().size(), 16u);
  EXPECT_EQ(state.targets().front(), at("10.0.0.1"));
  EXPECT_EQ(state.targets().back(), at("10.0.0.16"));
}

TEST(PunchState, ProbeFromANewAddressIsAnsweredAndProbedFromThenOn) {
  PunchState state({at("192.0.2.1")}, kSecret, false, kStart);
  auto first = state.tick(kStart);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].datagram, packet(PunchPacket::Kind::Probe, 0));

  auto sends = state.datagram(at("203.0.113.5", 6000), packet(PunchPacket::Kind::Probe, 77), kStart + 10ms);
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].to, at("203.0.113.5", 6000));
  EXPECT_EQ(sends[0].datagram, packet(PunchPacket::Kind::Reply, 77));
  EXPECT_EQ(sends[1].datagram, packet(PunchPacket::Kind::Probe, 1));
  // Known now: a second probe only gets its reply.
  EXPECT_EQ(state.datagram(at("203.0.113.5", 6000), packet(PunchPacket::Kind::Probe, 78), kStart + 20ms).size(), 1u);

  auto next = state.tick(kStart + 100ms);
  ASSERT_TRUE(next);
  ASSERT_EQ(next->size(), 2u);
  EXPECT_EQ((*next)[1].to, at("203.0.113.5", 6000));
  EXPECT_EQ((*next)[1].datagram, packet(PunchPacket::Kind::Probe, 2));
}

TEST(PunchState, ThirtyThirdAddressIsAnsweredButNotAdded) {
  std::vector<udp::endpoint> offered;
  for (int i = 1; i <= 16; ++i) offered.push_back(at(("10.0.0." + std::to_string(i)).c_str()));
  PunchState state(offered, kSecret, false, kStart);
  for (int i = 1; i <= 16; ++i) {
    state.datagram(at(("10.0.1." + std::to_string(i)).c_str()), packet(PunchPacket::Kind::Probe, 0), kStart);
  }
  ASSERT_EQ(state.targets().size(), 32u);
  auto sends = state.datagram(at("10.0.2.1"), packet(PunchPacket::Kind::Probe, 5), kStart);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].datagram, packet(PunchPacket::Kind::Reply, 5));
  EXPECT_EQ(state.targets().size(), 32u);
}

TEST(PunchState, DatagramsThatAreIgnored) {
  Bytes probe = packet(PunchPacket::Kind::Probe, 1);
  Bytes short_one(probe.begin(), probe.end() - 1);
  Bytes long_one = probe;
  long_one.push_back(0);
  Bytes magic = probe;
  magic[1] = 'Q';
  PunchTag tag = punch_tag(kSecret);
  tag[15] ^= 1;
  PathSecret raw_secret = kSecret;
  PunchTag secret_as_tag{};
  std::copy(raw_secret.begin(), raw_secret.end(), secret_as_tag.begin());
  Bytes kind3 = probe;
  kind3[4] = 3;
  struct Case {
    const char* name;
    udp::endpoint from;
    Bytes datagram;
  };
  std::vector<Case> cases{{"28 bytes", at("192.0.2.1"), short_one},
                          {"30 bytes", at("192.0.2.1"), long_one},
                          {"other magic", at("192.0.2.1"), magic},
                          {"tag one byte off", at("192.0.2.1"), packet(PunchPacket::Kind::Probe, 1, tag)},
                          {"the raw secret", at("192.0.2.1"), packet(PunchPacket::Kind::Probe, 1, secret_as_tag)},
                          {"other kind", at("192.0.2.1"), kind3},
                          {"loopback sender", at("127.0.0.1"), probe},
                          {"port 0", at("192.0.2.1", 0), probe}};
  for (const Case& c : cases) {
    PunchState state({}, kSecret, false, kStart);
    EXPECT_TRUE(state.datagram(c.from, c.datagram, kStart).empty()) << c.name;
    EXPECT_TRUE(state.targets().empty()) << c.name;
  }
}

TEST(PunchState, LocalOnlyAnswersOnlyLoopback) {
  PunchState state({at("192.0.2.1"), at("127.0.0.1")}, kSecret, true, kStart);
  EXPECT_EQ(state.targets(), std::vector<udp::endpoint>{at("127.0.0.1")});
  EXPECT_TRUE(state.datagram(at("192.0.2.9"), packet(PunchPacket::Kind::Probe, 1), kStart).empty());
  EXPECT_EQ(state.datagram(at("::1"), packet(PunchPacket::Kind::Probe, 1), kStart).size(), 2u);
}

TEST(PunchState, FastestReplyPerAddress) {
  PunchState state({at("192.0.2.1"), at("192.0.2.2")}, kSecret, false, kStart);
  state.tick(kStart);           // seq 0
  state.tick(kStart + 100ms);   // seq 1
  state.tick(kStart + 200ms);   // seq 2
  EXPECT_FALSE(state.result());
  state.datagram(at("192.0.2.1"), packet(PunchPacket::Kind::Reply, 0), kStart + 40ms);
  state.datagram(at("192.0.2.1"), packet(PunchPacket::Kind::Reply, 1), kStart + 130ms);
  state.datagram(at("192.0.2.1"), packet(PunchPacket::Kind::Reply, 2), kStart + 235ms);
  state.datagram(at("192.0.2.2"), packet(PunchPacket::Kind::Reply, 0), kStart + 50ms);
  // A seq never used, or the next one, is ignored.
  state.datagram(at("192.0.2.2"), packet(PunchPacket::Kind::Reply, 3), kStart + 201ms);
  state.datagram(at("192.0.2.2"), packet(PunchPacket::Kind::Reply, 1ull << 40), kStart + 201ms);
  EXPECT_EQ(state.result(), (PunchResult{at("192.0.2.1"), 30ms}));
}

TEST(PunchState, RunsUntilTwentySecondsInclusive) {
  PunchState state({at("192.0.2.1")}, kSecret, false, kStart);
  EXPECT_TRUE(state.tick(kStart));
  EXPECT_TRUE(state.tick(kStart + 20s));
  EXPECT_FALSE(state.tick(kStart + 20s + 1ns));
}

// The computer's run against a device socket on loopback.
TEST(PunchHoles, AnswersAndProbesAPeerOnLoopback) {
  asio::io_context io;
  base::SystemClock clock;
  udp::socket computer(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  udp::socket device(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  testing::run_async(io, [&]() -> asio::awaitable<void> {
    std::vector<udp::endpoint> offered{device.local_endpoint()};
    PunchState state(offered, kSecret, true, clock.now());
    auto run = [&]() -> asio::awaitable<void> { co_await punch_holes(state, computer, nullptr, clock); };
    auto device_side = [&]() -> asio::awaitable<void> {
      Bytes buffer(64);
      udp::endpoint from;
      // The first round comes at once.
      std::size_t size = co_await device.async_receive_from(asio::buffer(buffer), from, asio::use_awaitable);
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), packet(PunchPacket::Kind::Probe, 0));
      EXPECT_EQ(from, computer.local_endpoint());
      co_await device.async_send_to(asio::buffer(packet(PunchPacket::Kind::Probe, 9)), from, asio::use_awaitable);
      for (;;) {
        size = co_await device.async_receive_from(asio::buffer(buffer), from, asio::use_awaitable);
        if (Bytes(buffer.begin(), buffer.begin() + size) == packet(PunchPacket::Kind::Reply, 9)) break;
      }
    };
    auto both = [&]() -> asio::awaitable<bool> { co_return co_await base::timeout(clock, 5s, device_side()); };
    auto outcome = co_await base::race(run(), both());
    EXPECT_EQ(outcome.index(), 1u);
    if (outcome.index() == 1) {
      EXPECT_TRUE(std::get<1>(outcome));
    }
    EXPECT_TRUE(state.heard(device.local_endpoint()));
    EXPECT_FALSE(state.heard(computer.local_endpoint()));
  });
}

}  // namespace
}  // namespace corvanel::net
