// The device's attempt in its pure parts: the Offer's exact bytes as the
// computer reads them, the Answer, the quicker test, the address rule, and
// the pinned certificate on a real QUIC handshake over loopback.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "daemon/records/streams.hpp"
#include "device/p2p.hpp"
#include "net/path_certificate.hpp"
#include "net/quic.hpp"
#include "net/tests/run_async.hpp"

namespace corvanel::device {
namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::udp;
using namespace std::chrono_literals;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

net::PathSecret counting_secret() {
  net::PathSecret secret{};
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 17);
  return secret;
}

TEST(Offer, IsWrittenCompactlyAndTheComputerReadsItBack) {
  struct Case {
    std::vector<udp::endpoint> at;
    std::string at_text;
  };
  std::vector<Case> cases{
      {{udp::endpoint(make_address("192.0.2.1"), 4000)}, R"(["192.0.2.1:4000"])"},
      {{udp::endpoint(make_address("2001:db8::1"), 4000)}, R"(["[2001:db8::1]:4000"])"},
      {{udp::endpoint(make_address("127.0.0.1"), 1), udp::endpoint(make_address("::1"), 65535)},
       R"(["127.0.0.1:1","[::1]:65535"])"},
      {{}, "[]"},
  };
  const std::string secret_text = "[0,17,34,51,68,85,102,119,136,153,170,187,204,221,238,255]";
  for (const Case& c : cases) {
    Bytes written = write_offer(Offer{counting_secret(), c.at});
    EXPECT_EQ(as_text(written), R"({"secret":)" + secret_text + R"(,"at":)" + c.at_text + "}");
    auto read = records::parse_offer(as_text(written));
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read->secret, counting_secret());
    ASSERT_EQ(read->at.size(), c.at.size());
    for (std::size_t i = 0; i < c.at.size(); ++i) {
      EXPECT_EQ(read->at[i].ip, c.at[i].address().to_string());
      EXPECT_EQ(read->at[i].port, c.at[i].port());
    }
  }
}

TEST(Answer, KeepsReadableAddressesAndThePinAndRefusesWhatIsNoAnswer) {
  auto answer = read_answer(bytes_of(R"({"at":["192.0.2.1:4000","nonsense","[2001:db8::1]:5","1.2.3.4:70000"],)"
                                     R"("pin":[1,2,255],"more":true})"));
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(answer->at, (std::vector<udp::endpoint>{udp::endpoint(make_address("192.0.2.1"), 4000),
                                                    udp::endpoint(make_address("2001:db8::1"), 5)}));
  EXPECT_EQ(answer->pin, (Bytes{1, 2, 255}));
  for (const char* bad : {"", "[]", R"({"at":[]})", R"({"pin":[]})", R"({"at":[],"pin":[256]})",
                          R"({"at":[1],"pin":[]})", R"({"at":[],"pin":[-1]})"}) {
    EXPECT_FALSE(read_answer(bytes_of(bad)).ok()) << bad;
  }
}

TEST(IsQuicker, NeedsFifteenMillisecondsAndAFifthOfTheRelay) {
  struct Case {
    std::chrono::nanoseconds direct;
    std::chrono::nanoseconds relay;
    bool quicker;
  };
  std::vector<Case> cases{
      {10ms, 20ms, false},  // fails the 15 ms test
      {5ms, 20ms, true},
      {450ms, 500ms, false},  // fails the fifth
      {400ms, 500ms, true},
      {30ms, 100ms, true},
      {std::chrono::nanoseconds(400000001), 500ms, false},
      {0ms, 14ms, false},
      {0ms, 15ms, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_quicker(c.direct, c.relay), c.quicker) << c.direct.count() << " against " << c.relay.count();
  }
}

// The device's punching stop rule, asked at ticks every 100 ms from 0.
TEST(PunchStop, EndsFiveSecondsInOrJustOver400MsAfterTheFirstAnswer) {
  struct Case {
    const char* name;
    std::optional<int> answered_from_tick;  // the first tick that finds an answer
    int over_at_tick;
  };
  std::vector<Case> cases{{"no answer", std::nullopt, 51},
                          {"an answer at once", 0, 5},
                          {"an answer at 1 s", 10, 15},
                          {"an answer at 4.9 s", 49, 51},
                          {"an answer at 4.5 s", 45, 50}};
  for (const Case& c : cases) {
    const base::Clock::time_point start{};
    net::PunchStop stop(start);
    int over = -1;
    for (int tick = 0; tick <= 60 && over < 0; ++tick) {
      bool answered = c.answered_from_tick && tick >= *c.answered_from_tick;
      if (stop.over(start + std::chrono::milliseconds(100 * tick), answered)) over = tick;
    }
    EXPECT_EQ(over, c.over_at_tick) << c.name;
  }
}

TEST(Median, IsTheMiddleOfTheSortedSamples) {
  EXPECT_EQ(median({5ms, 1ms, 4ms, 2ms, 3ms}), 3ms);
  EXPECT_EQ(median({2ms, 1ms}), 2ms);
}

TEST(UsableAddresses, FollowTheRuleInEitherMode) {
  struct Case {
    const char* address;
    bool normal;
    bool loopback;
  };
  std::vector<Case> cases{
      {"192.168.1.5", true, false},   {"10.0.0.1", true, false},      {"127.0.0.1", false, true},
      {"127.8.9.10", false, true},    {"0.1.2.3", false, false},      {"169.254.3.4", false, false},
      {"198.18.0.1", false, false},   {"198.19.255.1", false, false}, {"198.20.0.1", true, false},
      {"224.0.0.1", false, false},    {"239.1.1.1", false, false},    {"255.255.255.255", false, false},
      {"2001:db8::1", true, false},   {"3fff::1", true, false},       {"::1", false, true},
      {"fe80::1", false, false},      {"fc00::1", false, false},      {"fd12::1", false, false},
      {"4000::1", false, false},
  };
  for (const Case& c : cases) {
    std::vector<net::InterfaceAddress> entries{{"eth0", make_address(c.address)}};
    EXPECT_EQ(usable_addresses(entries, false).size(), c.normal ? 1u : 0u) << c.address;
    EXPECT_EQ(usable_addresses(entries, true).size(), c.loopback ? 1u : 0u) << c.address << " (loopback)";
  }
}

TEST(InterfaceAddresses, LoopbackModeHoldsOnlyLoopbackOnceEachInOrder) {
  auto addresses = interface_addresses(true);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    EXPECT_TRUE(addresses[i].is_loopback()) << addresses[i].to_string();
    if (i > 0) {
      EXPECT_FALSE(addresses[i - 1].is_v6() && addresses[i].is_v4());
      EXPECT_TRUE(addresses[i - 1] < addresses[i] || addresses[i - 1].is_v4() != addresses[i].is_v4());
    }
  }
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), make_address("127.0.0.1")), addresses.end());
}

TEST(SocketForPeer, TakesTheSocketOfThePeersFamily) {
  asio::io_context io;
  udp::socket four(io, udp::endpoint(udp::v4(), 0));
  auto taken = socket_for_peer(std::move(four), std::nullopt, udp::endpoint(make_address("::1"), 9));
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().message, kNoIpv6);
  udp::socket again(io, udp::endpoint(udp::v4(), 0));
  std::optional<udp::socket> six(std::in_place, io, udp::endpoint(udp::v6(), 0));
  auto kept = socket_for_peer(std::move(again), std::move(six), udp::endpoint(make_address("127.0.0.1"), 9));
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(kept->local_endpoint().address().is_v4());
}

// The pin on a real handshake: only the told certificate's exact bytes.
TEST(Pinned, AcceptsOnlyTheToldCertificate) {
  asio::io_context io;
  base::SystemClock clock;
  net::PathCertificate told = net::make_certificate().value();
  net::PathCertificate other = net::make_certificate().value();
  Bytes one_byte_off = told.cert_der;
  one_byte_off[one_byte_off.size() / 2] ^= 1;
  Bytes one_byte_more = told.cert_der;
  one_byte_more.push_back(0);
  Bytes one_byte_less(told.cert_der.begin(), told.cert_der.end() - 1);
  struct Case {
    const char* name;
    Bytes pin;
    bool accepted;
  };
  std::vector<Case> cases{{"the told one", told.cert_der, true},   {"another", other.cert_der, false},
                          {"one byte off", one_byte_off, false},   {"one byte more", one_byte_more, false},
                          {"one byte less", one_byte_less, false}, {"empty", {}, false}};
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto server = net::QuicEndpoint::server(udp::socket(io, udp::endpoint(make_address("127.0.0.1"), 0)), told);
    EXPECT_TRUE(server.ok());
    if (!server.ok()) co_return;
    const udp::endpoint address = server->local_endpoint();
    std::vector<net::QuicConnection> held;
    auto accepting = [&]() -> asio::awaitable<void> {
      while (auto incoming = co_await server->accept()) held.push_back(std::move(*incoming));
    };
    base::Task serving = base::spawn(co_await asio::this_coro::executor, accepting());
    for (const Case& c : cases) {
      auto client = net::QuicEndpoint::client(udp::socket(io, udp::endpoint(make_address("127.0.0.1"), 0)));
      EXPECT_TRUE(client.ok());
      if (!client.ok()) continue;
      auto outcome = co_await base::timeout(clock, 10s, client->connect(address, c.pin));
      EXPECT_TRUE(outcome.has_value()) << c.name << ": no answer";
      if (!outcome) continue;
      EXPECT_EQ(outcome->ok(), c.accepted) << c.name;
      if (!c.accepted && !outcome->ok()) {
        EXPECT_EQ(outcome->error().message, net::kOtherCertificate) << c.name;
      }
    }
    server->stop_accepting();
  });
}

}  // namespace
}  // namespace corvanel::device
