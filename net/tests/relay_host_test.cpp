// The standing relay connection against a relay played by the test on
// loopback: what the loop does with each message of the relay, with the
// outbox, and with the ends of a connected period.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/task.hpp"
#include "net/relay_host.hpp"
#include "net/tests/run_async.hpp"
#include "tests/support/relay_standin.hpp"
#include "tests/support/websocket_standin.hpp"

namespace corvanel::net {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using corvanel::testing::WebSocketStandin;

std::string text_of(const Bytes& data) { return std::string(data.begin(), data.end()); }

// The next text or close the relay's side receives.
asio::awaitable<std::optional<WsMessage>> next_from_computer(WebSocket& link) {
  for (;;) {
    auto item = co_await link.read();
    if (!item || !item->has_value()) co_return std::nullopt;
    if ((*item)->kind == WsKind::Text || (*item)->kind == WsKind::Close) co_return std::move(**item);
  }
}

// Real time passes while the loop, on the same io_context, does its part.
asio::awaitable<void> settle(std::chrono::milliseconds d = 50ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

struct Dialled {
  std::string place;
  std::string conn;
};

// A loop registered at a relay the test plays, with a mailbox.
struct LoopUnderTest {
  explicit LoopUnderTest(WebSocketStandin& relay, base::Clock& clock)
      : places(Places::reconcile_saved_places(relay.url(""), "h1", std::nullopt, {})) {
    auto [outbox_in, outbox_out] = base::make_bounded_channel<QueuedRelayText>(8);
    auto [results_in, results_out] = base::make_channel<json::value>();
    outbox = std::move(outbox_in);
    results = std::make_unique<base::Receiver<json::value>>(std::move(results_out));
    auto [dials_in, dials_out] = base::make_channel<Dialled>();
    dials = std::make_unique<base::Receiver<Dialled>>(std::move(dials_out));
    host = RelayHost{
        .places = places,
        .registration = registration_context("h1", "", std::nullopt),
        .dialer = RelayDialer{.clock = &clock, .tls = nullptr, .resolve = resolve_with_system},
        .dial = [sender = std::move(dials_in)](std::string place, std::string conn) {
          (void)sender.send(Dialled{std::move(place), std::move(conn)});
        },
        .mailbox = RelayMailbox{std::move(outbox_out), std::move(results_in)},
    };
  }

  std::shared_ptr<Places> places;
  std::optional<base::BoundedSender<QueuedRelayText>> outbox;
  std::unique_ptr<base::Receiver<json::value>> results;
  std::unique_ptr<base::Receiver<Dialled>> dials;
  RelayHost host;
};

TEST(RelayHost, ActsOnEachMessageOfTheRelay) {
  asio::io_context io;
  base::SystemClock clock;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    WebSocketStandin relay(executor, WebSocketStandin::Security::Plain);
    LoopUnderTest loop(relay, clock);
    base::Task running = base::spawn(executor, relay_host_loop(std::move(loop.host)));

    auto registered = co_await relay.accept();
    EXPECT_TRUE(registered.ok());
    if (!registered) co_return;
    EXPECT_EQ(registered->target, "/v1/host?host=h1");
    WebSocket& link = registered->socket;
    // The loop records the place once it has read the relay's answer.
    for (int i = 0; i < 400 && !loop.places->relay_status().connected; ++i) co_await settle(10ms);
    EXPECT_TRUE(loop.places->relay_status().connected);

    // New places (filtered by the places), a dial, and values for the results.
    const std::string other = relay.url("").substr(0, relay.url("").rfind(':')) + ":1";
    EXPECT_TRUE(co_await link.send_text(R"({"t":"relays","relays":[")" + other + R"(",7]})"));
    EXPECT_TRUE(co_await link.send_text(R"({"t":"incoming","conn":"c7"})"));
    EXPECT_TRUE(co_await link.send_text(R"({"t":"incoming","conn":7})"));
    EXPECT_TRUE(co_await link.send_text("not json"));
    EXPECT_TRUE(co_await link.send_text(R"({"t":"pushed","id":3})"));

    auto dialled = co_await loop.dials->recv();
    EXPECT_TRUE(dialled.has_value());
    if (dialled) {
      EXPECT_EQ(dialled->place, relay.url(""));
      EXPECT_EQ(dialled->conn, "c7");
    }
    auto first = co_await loop.results->recv();
    auto second = co_await loop.results->recv();
    EXPECT_EQ(first, json::value(nullptr));
    EXPECT_EQ(second, json::parse(R"({"t":"pushed","id":3})"));
    EXPECT_EQ(loop.places->relays(), std::vector<std::string>{other});
    EXPECT_FALSE(loop.dials->try_recv().has_value());

    // Outbox texts go out as queued; one that waited 120 s does not.
    // Named first: GCC copies an aggregate temporary argument of a
    // coroutine bit by bit, string buffer pointer included.
    QueuedRelayText stale{clock.now() - 121s, "stale"};
    QueuedRelayText push{clock.now(), R"({"t":"push"})"};
    EXPECT_TRUE(co_await loop.outbox->send(std::move(stale)));
    EXPECT_TRUE(co_await loop.outbox->send(std::move(push)));
    auto sent = co_await next_from_computer(link);
    EXPECT_TRUE(sent.has_value());
    if (sent) {
      EXPECT_EQ(text_of(sent->data), R"({"t":"push"})");
    }

    // The relay gives the place away: the period ends, and is recorded.
    EXPECT_TRUE(co_await link.close(kClosePolicy, "replaced"));
    for (int i = 0; i < 500 && loop.places->relay_status().connected; ++i) co_await clock.sleep_for(10ms);
    EXPECT_EQ(loop.places->relay_status().error, "the relay gave this computer's place to a newer connection");
  });
}

TEST(RelayHost, ADrainedConnectionStillTakesItsDialsAtTheOldPlace) {
  asio::io_context io;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    WebSocketStandin relay(executor, WebSocketStandin::Security::Plain);
    auto both = co_await relay.connect("/v1/host?host=h1", nullptr);
    EXPECT_TRUE(both.ok());
    if (!both) co_return;
    // Dials the relay delivered before it saw the close.
    EXPECT_TRUE(co_await both->server.socket.send_text(R"({"t":"incoming","conn":"c7"})"));
    EXPECT_TRUE(co_await both->server.socket.send_text(R"({"t":"incoming","conn":7})"));
    EXPECT_TRUE(co_await both->server.socket.send_text(R"({"t":"relays","relays":[]})"));
    std::vector<std::pair<std::string, std::string>> dials;
    co_await drain_standing_connection(std::move(both->client), "ws://old",
                                       [&](std::string place, std::string conn) { dials.emplace_back(place, conn); });
    EXPECT_EQ(dials, (std::vector<std::pair<std::string, std::string>>{{"ws://old", "c7"}}));
  });
}

asio::awaitable<bool> status_becomes(const Places& places, const std::string& error) {
  for (int i = 0; i < 400; ++i) {
    if (places.relay_status().error == error) co_return true;
    co_await settle(10ms);
  }
  co_return false;
}

// A relay that takes the registration and then never reads again, so it
// answers no ping.
class MuteRelay {
 public:
  explicit MuteRelay(asio::any_io_executor executor)
      : listener_(executor, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(listener_.local_endpoint().port()); }
  asio::awaitable<void> accept() {
    auto socket = co_await listener_.async_accept(asio::use_awaitable);
    links_.emplace_back(std::move(socket));
    co_await links_.back().async_accept(asio::use_awaitable);
  }

 private:
  asio::ip::tcp::acceptor listener_;
  std::deque<boost::beast::websocket::stream<boost::beast::tcp_stream>> links_;
};

// Computer h1 on the given places, dialling plainly on the test's clock.
template <class SharedPlaces>
RelayHost plain_host(SharedPlaces places, base::ManualClock& clock) {
  return RelayHost{.places = std::move(places),
                   .registration = registration_context("h1", "", std::nullopt),
                   .dialer = RelayDialer{.clock = &clock, .tls = nullptr, .resolve = resolve_with_system},
                   .dial = [](std::string, std::string) {}};
}

TEST(RelayHost, ARelayThatStopsAnsweringEndsThePeriodFourteenSecondsAfterItsLastMessage) {
  asio::io_context io;
  base::ManualClock clock;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    MuteRelay relay(executor);
    auto places = Places::reconcile_saved_places(relay.url(), "h1", std::nullopt, {});
    RelayHost host = plain_host(places, clock);
    base::Task running = base::spawn(executor, relay_host_loop(std::move(host)));
    co_await relay.accept();
    while (!places->relay_status().connected) co_await settle(10ms);
    // Quiet until 8 s, a ping at the tick of 10 s, no answer by 14 s.
    for (auto step : {5s, 5s, 3s}) {
      co_await settle();
      clock.advance(step);
      co_await settle();
      EXPECT_TRUE(places->relay_status().connected);
    }
    co_await settle();
    clock.advance(1s);
    EXPECT_TRUE(co_await status_becomes(*places, "the relay stopped responding"));
    // The only place is tried again after its wait.
    clock.advance(1s);
    co_await relay.accept();
  });
}

// A relay that takes the registration and then sends a frame with reserved
// bits set, keeping the connection open: the period ends at once. The clock
// never moves, so the silence limit cannot be what ends it.
TEST(RelayHost, BrokenFramingAfterTheRegistrationEndsThePeriodAtOnce) {
  asio::io_context io;
  base::ManualClock clock;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    WebSocketStandin relay(executor, WebSocketStandin::Security::Plain);
    auto places = Places::reconcile_saved_places(relay.url(""), "h1", std::nullopt, {});
    RelayHost host = plain_host(places, clock);
    base::Task serving = base::spawn(executor, relay.accept_then_send_raw(Bytes{0xF2, 0x01, 'x'}));
    base::Task running = base::spawn(executor, relay_host_loop(std::move(host)));
    EXPECT_TRUE(co_await status_becomes(*places, "lost the relay connection"));
  });
}

TEST(RelayHost, AComputerThatSleptConnectsAgain) {
  asio::io_context io;
  base::ManualClock clock;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    WebSocketStandin relay(executor, WebSocketStandin::Security::Plain);
    auto places = Places::reconcile_saved_places(relay.url(""), "h1", std::nullopt, {});
    RelayHost host = plain_host(places, clock);
    base::Task running = base::spawn(executor, relay_host_loop(std::move(host)));
    auto registered = co_await relay.accept();
    EXPECT_TRUE(registered.ok());
    while (!places->relay_status().connected) co_await settle(10ms);
    // A suspend of 20 s is not noticed; one of 21 s is, at the next tick.
    co_await settle();
    clock.set_wall(clock.wall_now() + 20s);
    clock.advance(5s);
    co_await settle();
    EXPECT_TRUE(places->relay_status().connected);
    co_await settle();
    clock.set_wall(clock.wall_now() + 21s);
    clock.advance(5s);
    EXPECT_TRUE(co_await status_becomes(*places, "this computer was asleep; connecting to the relay again"));
    clock.advance(1s);
    auto again = co_await relay.accept();
    EXPECT_TRUE(again.ok());
  });
}

// The probe moves the computer to a nearer place of the same relay, which
// retires the old connection with "replaced" as it takes the new
// registration: the loop takes the move, with the probe's connection, and
// the close is no replace (which would wait 5 s and register again).
TEST(RelayHost, AMoveIsNotUndoneByTheReplacedCloseItCauses) {
  corvanel::testing::RelayStandin relay(corvanel::testing::RelayStandinOptions{});
  const std::string old_place = relay.url();
  const std::string nearer = "ws://localhost:" + std::to_string(relay.port());
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  base::ManualClock clock;
  clock.set_wall(std::chrono::system_clock::time_point(1700000000s));
  // The current place is no longer listed: the probe moves to the one that answers.
  auto places = Places::reconcile_saved_places(old_place, "h1", SavedPlaces{old_place, "h1", "", {nearer}}, nullptr);
  RelayHost host{
      .places = places,
      .registration = registration_context("h1", "", std::nullopt),
      .dialer = RelayDialer{.clock = &clock, .tls = nullptr, .resolve = resolve_with_system},
      .dial = [](std::string, std::string) {},
      .mailbox = std::nullopt,
  };
  base::Task running = base::spawn(io.get_executor(), relay_host_loop(std::move(host)));
  auto pump_until = [&](auto condition, int seconds_of_clock) {
    for (int step = 0; step <= seconds_of_clock * 2; ++step) {
      const auto give_up = std::chrono::steady_clock::now() + 30ms;
      while (std::chrono::steady_clock::now() < give_up) {
        if (condition()) return true;
        io.run_for(2ms);
      }
      clock.advance(500ms);
    }
    return condition();
  };
  const std::string replaced_error = "the relay gave this computer's place to a newer connection";
  // The stand-in writes the registration down just after the host sees its
  // connection taken.
  ASSERT_TRUE(pump_until(
      [&] { return places->relay_status().connected && relay.state().registrations.size() == 1u; }, 5));
  bool ever_replaced = false;
  auto moved = [&] {
    ever_replaced = ever_replaced || places->relay_status().error == replaced_error;
    return relay.state().registrations.size() >= 2 && places->best_place() == nearer &&
           places->relay_status().connected;
  };
  ASSERT_TRUE(pump_until(moved, 400)) << places->relay_status().error;
  // Well past the 5 s a replace would wait: no registration after the move's.
  EXPECT_FALSE(pump_until(
      [&] {
        ever_replaced = ever_replaced || places->relay_status().error == replaced_error;
        return relay.state().registrations.size() > 2;
      },
      8));
  EXPECT_FALSE(ever_replaced);
  EXPECT_TRUE(relay.state().connected("h1"));
  running = base::Task();
  io.run_for(50ms);
}

}  // namespace
}  // namespace corvanel::net
