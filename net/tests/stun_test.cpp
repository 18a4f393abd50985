#include "net/stun.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <future>

#include "net/tests/run_async.hpp"
#include "tests/support/stun_standin.hpp"

namespace corvanel::net {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;

const StunTransaction kId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// An answer to kId: header, then the given attributes.
Bytes answer(std::vector<Bytes> attributes, std::uint8_t first = 0x01) {
  Bytes out{first, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  out.insert(out.end(), kId.begin(), kId.end());
  for (const Bytes& a : attributes) out.insert(out.end(), a.begin(), a.end());
  return out;
}

// 198.51.100.7:40211 as an XOR-MAPPED-ADDRESS (type 0x0020) or MAPPED-ADDRESS.
Bytes mapped_attribute(std::uint16_t type = 0x0020) {
  std::uint16_t port = 40211 ^ 0x2112;
  std::uint32_t address = ((198u << 24) | (51u << 16) | (100u << 8) | 7u) ^ 0x2112A442;
  return {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 8, 0, 1,
          static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port),
          static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
          static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

const udp::endpoint kMapped(asio::ip::make_address_v4("198.51.100.7"), 40211);

TEST(StunRequest, IsTheBindingRequestWithSoftware) {
  Bytes request = stun_binding_request(kId);
  Bytes expected{0x00, 0x01, 0x00, 0x0C, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                 0x80, 0x22, 0x00, 0x08, 'c', 'o', 'r', 'v', 'a', 'n', 'e', 'l'};
  EXPECT_EQ(request, expected);
}

TEST(StunAnswer, Table) {
  Bytes other_id = answer({mapped_attribute()});
  other_id[19] ^= 1;
  Bytes long_claim{0x80, 0x22, 0x00, 0x40, 'x', 'x', 'x', 'x'};
  Bytes padded_software{0x80, 0x22, 0x00, 0x03, 'a', 'b', 'c', 0};
  Bytes short_xor{0x00, 0x20, 0x00, 0x04, 0, 0, 0, 0};
  Bytes twenty_three = answer({Bytes{0, 0, 0}});
  struct Case {
    const char* name;
    Bytes datagram;
    std::optional<udp::endpoint> mapped;
  };
  std::vector<Case> cases{
      {"xor mapped", answer({mapped_attribute()}), kMapped},
      {"after a padded attribute", answer({padded_software, mapped_attribute()}), kMapped},
      {"after a length-4 xor attribute", answer({short_xor, mapped_attribute()}), kMapped},
      {"only mapped address", answer({mapped_attribute(0x0001)}), std::nullopt},
      {"not a success response", answer({mapped_attribute()}, 0x00), std::nullopt},
      {"transaction one byte off", other_id, std::nullopt},
      {"header alone", answer({}), std::nullopt},
      {"23 bytes", twenty_three, std::nullopt},
      {"first attribute overlong", answer({long_claim, mapped_attribute()}), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_stun_answer(c.datagram, kId), c.mapped) << c.name;
  }
}

TEST(StunSchedule, Table) {
  Instant t0{};
  StunSchedule schedule(t0);
  EXPECT_EQ(schedule.lookups_end(), t0 + 1500ms);
  schedule.begin(t0 + 1500ms);
  EXPECT_TRUE(schedule.send_due(t0 + 1500ms));
  schedule.sent(t0 + 1500ms);
  EXPECT_FALSE(schedule.send_due(t0 + 1899ms));
  EXPECT_EQ(schedule.wait_until(t0 + 1600ms), t0 + 1900ms);
  EXPECT_TRUE(schedule.send_due(t0 + 1900ms));
  schedule.sent(t0 + 2300ms);
  // The next round would be past the end: the wait stops at 2.5 s.
  EXPECT_EQ(schedule.wait_until(t0 + 2300ms), t0 + 2500ms);
  EXPECT_FALSE(schedule.over(t0 + 2499ms));
  EXPECT_TRUE(schedule.over(t0 + 2500ms));

  StunSchedule early(t0);
  early.begin(t0);
  early.sent(t0);
  early.answered(t0 + 300ms);
  EXPECT_EQ(early.end(), t0 + 450ms);
  EXPECT_FALSE(early.send_due(t0 + 400ms));
  early.answered(t0 + 400ms);  // a second answer does not move the end
  EXPECT_EQ(early.end(), t0 + 450ms);

  StunSchedule late(t0);
  late.answered(t0 + 2450ms);
  EXPECT_EQ(late.end(), t0 + 2500ms);
}

struct Discovered {
  std::vector<udp::endpoint> found;
  Duration took{};
};

Discovered discover(std::vector<std::string> servers, Ipv4Resolver resolve = resolve_ipv4_with_system) {
  asio::io_context io;
  base::SystemClock clock;
  udp::socket socket(io, udp::endpoint(asio::ip::address_v4::any(), 0));
  return testing::run_async(io, [&]() -> asio::awaitable<Discovered> {
    auto start = clock.now();
    auto found = co_await discover_public_addresses(socket, servers, clock, resolve);
    co_return Discovered{found, clock.now() - start};
  });
}

std::string text(const corvanel::testing::StunStandin& server) {
  return "127.0.0.1:" + std::to_string(server.port());
}

TEST(StunDiscovery, TwoServersGiveTheirAddressesAndStopSoonAfterTheFirstAnswer) {
  corvanel::testing::StunStandin one, two;
  one.map_to(kMapped);
  udp::endpoint other(asio::ip::make_address_v4("203.0.113.9"), 5000);
  two.map_to(other);
  Discovered run = discover({text(one), "localhost:" + std::to_string(two.port())});
  ASSERT_EQ(run.found.size(), 2u);
  EXPECT_TRUE((run.found[0] == kMapped && run.found[1] == other) || (run.found[0] == other && run.found[1] == kMapped));
  // Soon after the first answer, not at the 2.5 s end.
  EXPECT_LT(run.took, 2s);
  // No further round after the first answer.
  EXPECT_EQ(one.requests(), 1u);
  EXPECT_EQ(two.requests(), 1u);
}

TEST(StunDiscovery, SameMappedAddressTwiceIsOneEntry) {
  corvanel::testing::StunStandin one, two;
  one.map_to(kMapped);
  two.map_to(kMapped);
  Discovered run = discover({text(one), text(two)});
  EXPECT_EQ(run.found, std::vector<udp::endpoint>{kMapped});
}

TEST(StunDiscovery, SilentServerIsAskedEvery400msUntilTheEnd) {
  corvanel::testing::StunStandin silent;
  silent.set_silent(true);
  // Two names for one address: one request per round.
  Discovered run = discover({text(silent), text(silent)});
  EXPECT_TRUE(run.found.empty());
  EXPECT_GE(run.took, 2500ms);
  // It stops at its end, not at some later limit.
  EXPECT_LT(run.took, 5s);
  // Rounds at 0, 0.4, ... 2.4 s: seven, perhaps one fewer on a loaded machine.
  EXPECT_LE(silent.requests(), 7u);
  EXPECT_GE(silent.requests(), 5u);
  // One transaction for the whole run.
  auto requests = silent.received();
  for (const auto& request : requests) {
    EXPECT_EQ(request.size(), kStunRequestSize);
    EXPECT_EQ(request, requests.front());
  }
}

TEST(StunDiscovery, ServerNotResolvedInTimeIsNeverAsked) {
  corvanel::testing::StunStandin answering;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto resolve = [released](const std::string& host) -> std::optional<asio::ip::address_v4> {
    if (host == "slow.example") released.wait();
    if (host == "v6only.example") return std::nullopt;
    return asio::ip::address_v4::loopback();
  };
  Discovered run = discover({"slow.example:" + std::to_string(answering.port()), "v6only.example:1",
                      "[::1]:" + std::to_string(answering.port()), "fast.example:" + std::to_string(answering.port())},
                     resolve);
  release.set_value();
  EXPECT_EQ(run.found.size(), 1u);
  EXPECT_EQ(answering.requests(), 1u);
  // The lookups wait out their 1.5 s for the slow name.
  EXPECT_GE(run.took, 1500ms);
}

TEST(StunDiscovery, NoServersGiveNothingAtOnce) {
  Discovered run = discover({});
  EXPECT_TRUE(run.found.empty());
  // Not after the 1.5 s of lookups or the 2.5 s end.
  EXPECT_LT(run.took, 1s);
}

}  // namespace
}  // namespace corvanel::net
