// The network watch: which addresses it never reports, when a gone address
// completes it (two misses in a row, 1.5 s apart), and what the bind check
// counts as present.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <ifaddrs.h>

#include <boost/asio/io_context.hpp>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "net/network_watch.hpp"

namespace corvanel::net {
namespace {

namespace asio = boost::asio;
using asio::ip::address;
using asio::ip::make_address;
using namespace std::chrono_literals;

// A documentation address that no interface of a test machine carries.
const address kGone = make_address("203.0.113.1");

// With non-local binds allowed, every address binds.
bool nonlocal_binds_allowed() {
  std::ifstream setting("/proc/sys/net/ipv4/ip_nonlocal_bind");
  int value = 0;
  return setting >> value && value != 0;
}

// An address of this machine's interfaces that the watch does check.
std::optional<address> watched_address_of_this_machine() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<address> found;
  for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    address candidate = asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
    if (!candidate.is_loopback()) found = candidate;
  }
  ::freeifaddrs(list);
  return found;
}

class NetworkWatch : public ::testing::Test {
 protected:
  base::Task start(std::optional<address> local) {
    base::Task task = base::spawn(io.get_executor(), watch_network_change(clock, local));
    io.poll();
    return task;
  }
  void advance(base::Clock::duration d) {
    clock.advance(d);
    io.poll();
  }

  asio::io_context io;
  base::ManualClock clock;
};

TEST_F(NetworkWatch, AGoneAddressCompletesAtTheSecondCheck) {
  if (nonlocal_binds_allowed()) GTEST_SKIP() << "this machine binds any address";
  base::Task watch = start(kGone);
  advance(1499ms);
  EXPECT_FALSE(watch.done());
  advance(1ms);  // the first check: one miss
  EXPECT_FALSE(watch.done());
  advance(1499ms);
  EXPECT_FALSE(watch.done());
  advance(1ms);  // the second
  EXPECT_TRUE(watch.done());
}

TEST_F(NetworkWatch, NeverReportsWhatANetworkChangeCannotTakeAway) {
  const std::vector<std::optional<address>> cases = {
      std::nullopt,
      make_address("127.0.0.1"),
      make_address("127.8.9.10"),
      make_address("::1"),
      make_address("fe80::1"),
      make_address("febf::1"),
      make_address("::ffff:127.0.0.1"),
  };
  for (const auto& local : cases) {
    std::string name = local ? local->to_string() : "none";
    base::Task watch = start(local);
    advance(std::chrono::hours(1));
    EXPECT_FALSE(watch.done()) << name;
    // Not even checked: nothing sleeps for it.
    EXPECT_EQ(clock.sleepers(), 0u) << name;
  }
}

TEST_F(NetworkWatch, AnAddressOfThisMachineIsNeverReported) {
  std::optional<address> local = watched_address_of_this_machine();
  if (!local) GTEST_SKIP() << "this machine has no address beside loopback";
  base::Task watch = start(local);
  advance(std::chrono::minutes(5));
  EXPECT_FALSE(watch.done()) << local->to_string();
  EXPECT_EQ(clock.sleepers(), 1u);
}

TEST_F(NetworkWatch, DroppingTheWatchStopsItsChecks) {
  {
    base::Task watch = start(kGone);
    EXPECT_EQ(clock.sleepers(), 1u);
  }
  io.poll();
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(NetworkWatchMisses, OnlyTwoMissesInARowComplete) {
  struct Case {
    std::vector<bool> alive;  // the answers of the checks, in order
    std::optional<std::size_t> completes_at;
  };
  const std::vector<Case> cases = {
      {{false, false}, 2},
      {{true, false, false}, 3},
      {{false, true, false, true, false, true}, std::nullopt},
      {{false, true, false, false}, 4},
      {{true, true, true, true}, std::nullopt},
  };
  for (const Case& c : cases) {
    MissCounter misses;
    std::optional<std::size_t> completed;
    for (std::size_t i = 0; i < c.alive.size() && !completed; ++i) {
      if (misses.record(c.alive[i])) completed = i + 1;
    }
    EXPECT_EQ(completed, c.completes_at) << ::testing::PrintToString(c.alive);
  }
}

TEST(LocalAddressAlive, FalseOnlyWhenTheAddressIsNotHere) {
  EXPECT_TRUE(local_address_alive(make_address("127.0.0.1")));
  EXPECT_TRUE(local_address_alive(make_address("::ffff:127.0.0.1")));
  if (std::optional<address> mine = watched_address_of_this_machine()) {
    EXPECT_TRUE(local_address_alive(*mine)) << mine->to_string();
  }
  if (!nonlocal_binds_allowed()) {
    EXPECT_FALSE(local_address_alive(kGone));
    EXPECT_FALSE(local_address_alive(make_address("::ffff:203.0.113.1")));
  }
  // A link-local address without its interface fails to bind with another
  // error than "not available": it counts as present.
  EXPECT_TRUE(local_address_alive(make_address("fe80::1")));
}

}  // namespace
}  // namespace corvanel::net
