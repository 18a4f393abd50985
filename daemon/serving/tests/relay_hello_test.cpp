// The relay loop's dial taker with a stand-in for each dial's hello: at the
// cap of 64 hellos under way the oldest dial that has said nothing gives
// way to the new one, a dial that said hello keeps its place (and the new
// dial is refused), and a dial that takes too long ends at its deadline.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "base/clock.hpp"
#include "base/notify.hpp"
#include "base/task.hpp"
#include "daemon/host/devices.hpp"
#include "daemon/host/tests/home_fixture.hpp"
#include "daemon/serving/relay_hello.hpp"
#include "net/tests/run_async.hpp"
#include "tests/support/relay_standin.hpp"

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

// A device's side of a dial through the relay: once "ready" comes, the
// hello that `hello` makes for the connection id; then it waits for the end.
asio::awaitable<void> dial_with(std::string url, std::function<Bytes(const std::string& conn)> hello) {
  auto link = co_await net::connect_websocket(url + "/v1/dial?host=h1", nullptr);
  if (!link) co_return;
  for (;;) {
    auto item = co_await link->read();
    if (!item || !item->has_value() || (*item)->kind == net::WsKind::Close) co_return;
    if ((*item)->kind != net::WsKind::Text) continue;
    const std::string text((*item)->data.begin(), (*item)->data.end());
    const std::string conn(boost::json::parse(text).at("conn").as_string());
    if (!co_await link->send_binary(hello(conn))) co_return;
  }
}

// A dial counts as heard, and so no longer gives way at the cap, only once
// its device is admitted: not for a hello that is no handshake, nor for a
// good handshake from a device that is not on the list (a revoked one).
TEST(RelayHelloHeard, OnlyAnAdmittedDeviceIsHeard) {
  corvanel::testing::RelayStandinOptions options;
  options.host_token = "host-secret";
  corvanel::testing::RelayStandin relay(options);
  testing::TempHome home;
  ASSERT_TRUE(ensure_home_folders(home.paths()).ok());
  const auto computer = noise::Keypair::generate().value();
  const auto listed = noise::Keypair::generate().value();
  const auto stranger = noise::Keypair::generate().value();
  ASSERT_TRUE(add_device(home.paths(), "phone", listed.public_key).ok());
  base::SystemClock clock;
  RelayDials dials{
      .link = {"h1", "host-secret", noise::StaticKey::from_private(computer.private_key).value()},
      .admit = std::make_shared<const AdmitDevice>(home.paths(), "h1", std::nullopt),
      .host = nullptr,
      .services = nullptr,
      .dialer = {.clock = &clock, .tls = nullptr, .resolve = net::resolve_with_system},
  };
  auto handshake = [&computer](const noise::Keypair& device) {
    return [&computer, &device](const std::string& conn) {
      return noise::Initiator::start_with(device.private_key, computer.public_key, noise::prologue("h1", conn), {})
          ->message;
    };
  };
  struct Case {
    std::string name;
    std::function<Bytes(const std::string&)> hello;
    bool admitted;
  };
  const Case cases[] = {
      {"no handshake", [](const std::string&) { return Bytes(96, 7); }, false},
      {"a device not on the list", handshake(stranger), false},
      {"a listed device", handshake(listed), true},
  };
  asio::io_context io;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto standing = co_await net::relay_connect(dials.dialer, relay.url() + "/v1/host?host=h1", "host-secret");
    EXPECT_TRUE(standing.ok());
    if (!standing) co_return;
    auto executor = co_await asio::this_coro::executor;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      base::Task device = base::spawn(executor, dial_with(relay.url(), c.hello));
      std::string conn;
      while (conn.empty()) {
        auto item = co_await standing->read();
        if (!item || !item->has_value()) co_return;
        const std::string text((*item)->data.begin(), (*item)->data.end());
        if (text.find("\"incoming\"") != std::string::npos)
          conn = std::string(boost::json::parse(text).at("conn").as_string());
      }
      bool heard = false;
      auto said = co_await relay_hello(dials, relay.url(), conn, [&heard] { heard = true; });
      EXPECT_EQ(said.ok(), c.admitted);
      EXPECT_EQ(heard, c.admitted);
      if (said) said->session.close_session();
    }
  });
}

}  // namespace
}  // namespace corvanel::daemon
