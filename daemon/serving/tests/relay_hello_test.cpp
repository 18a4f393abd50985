// The relay loop's dial taker with a stand-in for each dial's hello: at the
// cap of 64 hellos under way the oldest dial that has said nothing gives
// way to the new one, a dial that said hello keeps its place (and the new
// dial is refused), and a dial that takes too long ends at its deadline.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/notify.hpp"
#include "daemon/host/tests/home_fixture.hpp"
#include "daemon/serving/relay_hello.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::CapturedStderr;

// Dials whose hello never ends; those named "talks..." say hello first.
struct StandInHellos {
  std::vector<std::string> started;
  std::vector<std::string> ended;

  DialHelloStep step() {
    return [this](std::string, std::string conn, const Heard& heard)
               -> asio::awaitable<Result<RelayAdmitted, net::RelayError>> {
      started.push_back(conn);
      struct Ends {
        StandInHellos* hellos;
        std::string conn;
        ~Ends() { hellos->ended.push_back(conn); }
      } ends{this, conn};
      if (conn.starts_with("talks")) heard();
      co_await base::never();
      co_return net::RelayError{net::RelayError::Rejected{}};
    };
  }
};

class RelayDialCap : public ::testing::Test {
 protected:
  net::RelayDial dial() {
    return counted_relay_dial(io.get_executor(), nullptr, nullptr, clock, base::SilentQueue(kPendingHelloLimit),
                              hellos.step());
  }
  void run() {
    io.restart();
    io.poll();
  }

  // The dials' frames go with the context, and they note their end here.
  StandInHellos hellos;
  base::ManualClock clock;
  asio::io_context io;
};

TEST_F(RelayDialCap, TheOldestSilentDialGivesWayToANewOne) {
  CapturedStderr log;
  net::RelayDial take = dial();
  for (std::size_t i = 0; i < kPendingHelloLimit; ++i) take("ws://relay", "c" + std::to_string(i));
  run();
  ASSERT_EQ(hellos.started.size(), kPendingHelloLimit);
  EXPECT_TRUE(hellos.ended.empty());
  take("ws://relay", "new");
  take("ws://relay", "newer");
  run();
  EXPECT_EQ(hellos.started.back(), "newer");
  EXPECT_EQ(hellos.ended, (std::vector<std::string>{"c0", "c1"}));
  std::string text = log.text();
  EXPECT_NE(text.find("rejected a connection: dropped a dial that sent no hello for a newer one (c0)"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("(c1)"), std::string::npos) << "the second within the interval is only counted";
}

TEST_F(RelayDialCap, DialsThatSaidHelloKeepTheirPlaces) {
  CapturedStderr log;
  net::RelayDial take = dial();
  take("ws://relay", "silent");
  for (std::size_t i = 1; i < kPendingHelloLimit; ++i) take("ws://relay", "talks" + std::to_string(i));
  run();
  take("ws://relay", "new");  // the one silent dial gives way
  run();
  EXPECT_EQ(hellos.ended, std::vector<std::string>{"silent"});
  take("ws://relay", "talks-late");  // "new" is silent: it gives way in turn
  run();
  EXPECT_EQ(hellos.ended, (std::vector<std::string>{"silent", "new"}));
  take("ws://relay", "refused");  // every place is held by a dial that spoke
  run();
  EXPECT_NE(hellos.started.back(), "refused");
  EXPECT_EQ(hellos.ended.size(), 2u);
  std::string text = log.text();
  EXPECT_NE(text.find("rejected a connection: too many devices waiting for their hello (refused)"),
            std::string::npos)
      << text;
}

TEST_F(RelayDialCap, ADialEndsAtItsDeadlineAndFreesItsPlace) {
  CapturedStderr log;
  net::RelayDial take = dial();
  for (std::size_t i = 0; i < kPendingHelloLimit; ++i) take("ws://relay", "talks" + std::to_string(i));
  run();
  clock.advance(kRelayHelloDeadline - 1s);
  run();
  EXPECT_TRUE(hellos.ended.empty());
  clock.advance(1s);
  run();
  EXPECT_EQ(hellos.ended.size(), kPendingHelloLimit);
  take("ws://relay", "after");
  run();
  EXPECT_EQ(hellos.started.back(), "after");
  std::string text = log.text();
  EXPECT_NE(text.find("rejected a connection: timed out waiting for the device (talks0)"), std::string::npos)
      << text;
  // The other 63 within the interval are only counted.
  EXPECT_EQ(text.find("(talks1)"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvanel::daemon
