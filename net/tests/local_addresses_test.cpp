#include "net/local_addresses.hpp"

#include <gtest/gtest.h>

namespace corvanel::net {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

InterfaceAddress entry(std::string name, const char* address) {
  return {std::move(name), asio::ip::make_address(address)};
}

std::vector<std::string> texts(const std::vector<udp::endpoint>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) {
    std::string address = e.address().to_string();
    out.push_back((e.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(e.port()));
  }
  return out;
}

TEST(InterfaceRank, Table) {
  struct Case {
    const char* name;
    int rank;
  };
  for (Case c : std::vector<Case>{{"eth0", 0},    {"wlan0", 0},      {"br0", 0},     {"br-1a2b", 1},
                                  {"br-", 1},     {"bridge100", 1},  {"bridge", 1},  {"docker0", 1},
                                  {"veth12ab", 1}, {"vnic0", 1},     {"utun3", 1},   {"vmnet8", 1},
                                  {"virbr0", 1},  {"br", 0},         {"", 0},        {"Docker0", 0},
                                  {"xdocker", 0}}) {
    EXPECT_EQ(interface_rank(c.name), c.rank) << c.name;
  }
}

TEST(LocalCandidates, Table) {
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> entries;
    std::optional<std::uint16_t> v6_port;
    bool local_only;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases{
      {"virtual interfaces last",
       {entry("eth0", "192.168.1.20"), entry("docker0", "172.17.0.1"), entry("wlan0", "10.0.0.5")},
       std::nullopt,
       false,
       {"192.168.1.20:4000", "10.0.0.5:4000", "172.17.0.1:4000"}},
      {"two virtual and two ordinary keep their order",
       {entry("veth1", "172.18.0.1"), entry("eth0", "10.0.0.1"), entry("br-9", "172.19.0.1"), entry("eth1", "10.0.0.2")},
       std::nullopt,
       false,
       {"10.0.0.1:4000", "10.0.0.2:4000", "172.18.0.1:4000", "172.19.0.1:4000"}},
      {"unusable ipv4 left out",
       {entry("lo", "127.0.0.1"), entry("a", "169.254.3.4"), entry("a", "224.0.0.251"), entry("a", "198.19.0.1"),
        entry("a", "198.18.5.5"), entry("a", "0.1.2.3"), entry("a", "255.255.255.255"), entry("a", "100.64.0.1"),
        entry("a", "10.1.2.3"), entry("a", "240.0.0.1"), entry("a", "198.20.0.1")},
       std::nullopt,
       false,
       {"100.64.0.1:4000", "10.1.2.3:4000", "240.0.0.1:4000", "198.20.0.1:4000"}},
      {"local only keeps loopback",
       {entry("lo", "127.0.0.1"), entry("eth0", "10.0.0.1"), entry("lo", "::1"), entry("eth0", "2001:db8::1"),
        entry("lo", "127.0.0.2")},
       5000,
       true,
       {"127.0.0.1:4000", "[::1]:5000", "127.0.0.2:4000"}},
      {"ipv6 only global unicast",
       {entry("eth0", "fd00::1"), entry("eth0", "fe80::1"), entry("lo", "::1"), entry("eth0", "2001:db8::1")},
       5000,
       false,
       {"[2001:db8::1]:5000"}},
      {"no ipv6 socket no ipv6 candidates", {entry("eth0", "2001:db8::1")}, std::nullopt, false, {}},
      {"same address on two interfaces once",
       {entry("eth0", "10.0.0.1"), entry("eth1", "10.0.0.2"), entry("wlan0", "10.0.0.1")},
       std::nullopt,
       false,
       {"10.0.0.1:4000", "10.0.0.2:4000"}},
      {"nothing usable", {entry("lo", "127.0.0.1")}, std::nullopt, false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts(local_candidates(c.entries, 4000, c.v6_port, c.local_only)), c.expected) << c.name;
  }
}

TEST(LocalCandidates, TwentyUsableGiveTheFirstSixteenAfterRanking) {
  std::vector<InterfaceAddress> entries;
  entries.push_back(entry("docker0", "172.17.0.1"));
  for (int i = 1; i <= 19; ++i) entries.push_back(entry("eth0", ("10.0.0." + std::to_string(i)).c_str()));
  auto list = local_candidates(entries, 4000, std::nullopt, false);
  ASSERT_EQ(list.size(), 16u);
  EXPECT_EQ(texts(list).front(), "10.0.0.1:4000");
  EXPECT_EQ(texts(list).back(), "10.0.0.16:4000");
}

TEST(JoinCandidates, PublicFirstWithoutRepeatsAndAtMostSixteen) {
  std::vector<udp::endpoint> list{udp::endpoint(asio::ip::make_address("198.51.100.7"), 4000)};
  std::vector<udp::endpoint> local;
  for (int i = 1; i <= 16; ++i) local.emplace_back(asio::ip::make_address("10.0.0." + std::to_string(i)), 4000);
  local.insert(local.begin() + 1, list.front());
  join_candidates(list, local);
  ASSERT_EQ(list.size(), 16u);
  EXPECT_EQ(texts(list)[0], "198.51.100.7:4000");
  EXPECT_EQ(texts(list)[1], "10.0.0.1:4000");
  EXPECT_EQ(texts(list)[15], "10.0.0.15:4000");
}

TEST(LocalInterfaceAddrs, ListsLoopback) {
  auto entries = local_interface_addrs();
  ASSERT_TRUE(entries.ok()) << entries.error().message;
  bool loopback = false;
  for (const auto& e : *entries) loopback = loopback || e.address == asio::ip::make_address("127.0.0.1");
  EXPECT_TRUE(loopback);
  for (const auto& e : *entries) EXPECT_FALSE(e.address.is_v6() && e.address.to_v6().is_link_local());
}

}  // namespace
}  // namespace corvanel::net
