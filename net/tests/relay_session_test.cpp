// A session over a relay WebSocket: the carrier's incoming half passes what
// the relay sends until the network watch reports the local address gone,
// then ends at once (also with messages waiting, and with `refused` left
// alone); dropping the half stops the watch; a session on a loopback
// connection is never cut by it.
#include "net/relay_session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/notify.hpp"
#include "base/task.hpp"
#include "net/network_watch.hpp"
#include "net/tests/session_fixture.hpp"
#include "net/websocket_carrier.hpp"
#include "tests/support/websocket_standin.hpp"

namespace corvanel::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using corvanel::testing::WebSocketStandin;
using testing::run;
using testing::text;

// A documentation address that no interface of a test machine carries.
const asio::ip::address kGone = asio::ip::make_address("203.0.113.1");

std::string show(const Received& item) {
  if (!item) return "error: " + item.error().message;
  if (!item->has_value()) return "end";
  return std::string((*item)->begin(), (*item)->end());
}

asio::awaitable<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

// The change, and once the carrier's watch has taken it, `seen` is set: the
// watch notes the change in the same turn, before anything else runs.
asio::awaitable<void> wait_for(std::shared_ptr<base::Notify> change, std::shared_ptr<bool> seen = nullptr) {
  co_await change->notified();
  if (seen) *seen = true;
}

// The computer's end of a connection through the stand-in as a carrier, and
// the relay's end as a bare WebSocket the test drives.
struct Ends {
  Carrier computer;
  WebSocket relay;
};

asio::awaitable<Ends> open_ends(WebSocketStandin& standin) {
  auto connected = co_await standin.connect("/v1/host?host=h1", nullptr);
  if (!connected) throw std::runtime_error(connected.error().message);
  co_return Ends{websocket_carrier(std::move(connected->client)), std::move(connected->server.socket)};
}

// A carrier that always has a message ready.
class Endless final : public CarrierIncoming {
 public:
  explicit Endless(std::shared_ptr<int> reads) : reads_(std::move(reads)) {}
  asio::awaitable<Received> next() override {
    ++*reads_;
    co_return std::optional<Bytes>(text("more"));
  }

 private:
  std::shared_ptr<int> reads_;
};

TEST(RelaySessionCarrier, PassesMessagesUntilTheChangeThenEndsTheReadThatWaits) {
  asio::io_context io;
  WebSocketStandin standin(io.get_executor(), WebSocketStandin::Security::Plain);
  run(io, [&]() -> asio::awaitable<void> {
    Ends ends = co_await open_ends(standin);
    auto executor = co_await asio::this_coro::executor;
    auto change = std::make_shared<base::Notify>();
    std::shared_ptr<CarrierIncoming> incoming =
        watched_incoming(std::move(ends.computer.incoming), wait_for(change), executor);
    EXPECT_TRUE(co_await ends.relay.send_binary(text("one")));
    EXPECT_TRUE(co_await ends.relay.send_binary(text("two")));
    EXPECT_EQ(show(co_await incoming->next()), "one");
    EXPECT_EQ(show(co_await incoming->next()), "two");

    std::optional<Received> waited;
    base::Task reader = base::spawn(executor, [](std::shared_ptr<CarrierIncoming> incoming,
                                                 std::optional<Received>& waited) -> asio::awaitable<void> {
      waited.emplace(co_await incoming->next());
    }(incoming, waited));
    co_await yield();
    EXPECT_FALSE(waited.has_value());
    change->notify_one();
    co_await reader.join();
    EXPECT_EQ(show(*waited), "end");

    // What the relay sends afterwards is never given.
    EXPECT_TRUE(co_await ends.relay.send_binary(text("three")));
    EXPECT_EQ(show(co_await incoming->next()), "end");
    EXPECT_FALSE(*ends.computer.refused);
  });
}

TEST(RelaySessionCarrier, EndsWithMessagesStillWaiting) {
  asio::io_context io;
  run(io, [&]() -> asio::awaitable<void> {
    auto reads = std::make_shared<int>(0);
    auto change = std::make_shared<base::Notify>();
    auto seen = std::make_shared<bool>(false);
    auto incoming =
        watched_incoming(std::make_unique<Endless>(reads), wait_for(change, seen), co_await asio::this_coro::executor);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(show(co_await incoming->next()), "more");
    change->notify_one();
    while (!*seen) co_await yield();
    EXPECT_EQ(show(co_await incoming->next()), "end");
    EXPECT_EQ(show(co_await incoming->next()), "end");
    EXPECT_EQ(*reads, 3);
  });
}

// With the real watch on an address that is not here: cut at the second
// check; and a half dropped before that stops its checks.
TEST(RelaySessionCarrier, TheNetworkWatchCutsTheCarrierAndStopsWithIt) {
  asio::io_context io;
  base::ManualClock clock;
  WebSocketStandin standin(io.get_executor(), WebSocketStandin::Security::Plain);
  run(io, [&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    {
      Ends ends = co_await open_ends(standin);
      auto dropped = watched_incoming(std::move(ends.computer.incoming), watch_network_change(clock, kGone), executor);
      while (clock.sleepers() == 0) co_await yield();
    }
    while (clock.sleepers() != 0) co_await yield();

    Ends ends = co_await open_ends(standin);
    auto incoming = watched_incoming(std::move(ends.computer.incoming), watch_network_change(clock, kGone), executor);
    while (clock.sleepers() == 0) co_await yield();
    EXPECT_TRUE(co_await ends.relay.send_binary(text("before")));
    EXPECT_EQ(show(co_await incoming->next()), "before");
    clock.advance(kNetworkWatchPeriod);
    // The first miss: the watch checks again 1.5 s later.
    while (clock.sleepers() == 0) co_await yield();
    EXPECT_TRUE(co_await ends.relay.send_binary(text("still")));
    EXPECT_EQ(show(co_await incoming->next()), "still");
    clock.advance(kNetworkWatchPeriod);
    // The second: the watch is over once it no longer sleeps.
    while (clock.sleepers() != 0) co_await yield();
    EXPECT_TRUE(co_await ends.relay.send_binary(text("after")));
    EXPECT_EQ(show(co_await incoming->next()), "end");
    EXPECT_FALSE(*ends.computer.refused);
  });
}

// On loopback the watch never fires: the session carries on however long
// the clock runs.
TEST(RelaySession, ALoopbackConnectionCarriesOnWhileTheClockRuns) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    asio::io_context io;
    base::ManualClock clock;
    std::optional<WebSocketStandin> standin;
    try {
      standin.emplace(io.get_executor(), WebSocketStandin::Security::Plain, address);
    } catch (const std::exception& e) {
      std::printf("no listener on %s here: %s\n", address, e.what());
      continue;
    }
    run(io, [&]() -> asio::awaitable<void> {
      auto connected = co_await standin->connect("/v1/host?host=h1", nullptr);
      if (!connected) throw std::runtime_error(connected.error().message);
      EXPECT_EQ(connected->client.local_endpoint()->address(), asio::ip::make_address(address));
      auto channels = testing::handshake();
      auto executor = co_await asio::this_coro::executor;
      Session computer = start_relay_session(std::move(connected->client), std::move(channels.computer), 1,
                                             executor, clock);
      Session device = start_session(executor, clock, websocket_carrier(std::move(connected->server.socket)),
                                     std::move(channels.device), 0);
      auto ours = co_await computer.request_stream(text("open"));
      auto there = co_await device.accept_stream();
      if (!ours || !there) {
        ADD_FAILURE() << "no stream";
        co_return;
      }
      for (int i = 0; i < 10; ++i) {
        clock.advance(kNetworkWatchPeriod);
        EXPECT_TRUE(co_await there->stream.stream_send(text("tick")));
        EXPECT_EQ(testing::describe(co_await ours->stream_recv()), "data:tick");
      }
      EXPECT_EQ(computer.status().borrow(), (WaysStatus{.on_path = false, .first_lost = false}));
      device.close_session();
      EXPECT_EQ(testing::describe(co_await ours->stream_recv()), "reset:connection closed");
    });
  }
}

}  // namespace
}  // namespace corvanel::net
