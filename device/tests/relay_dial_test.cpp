// Dialling through real relay stand-ins on loopback, to a small computer in
// the test (tests/support/relay_computer.hpp) that echoes the streams the
// device opens.
#include "device/relay_dial.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "core/noise.hpp"
#include "net/relay_message.hpp"
#include "net/relay_session.hpp"
#include "net/websocket.hpp"
#include "net/tests/relay_link_support.hpp"
#include "tests/support/relay_computer.hpp"
#include "tests/support/relay_standin.hpp"
#include "tests/support/websocket_standin.hpp"

namespace corvanel::device {
namespace {

namespace asio = boost::asio;
using corvanel::testing::Answering;
using corvanel::testing::RelayRefusal;
using corvanel::testing::RelayStandin;
using corvanel::testing::RelayStandinOptions;
using corvanel::testing::TestComputer;
using corvanel::testing::WebSocketStandin;
using namespace std::chrono_literals;
using E = RelayError;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Drives the dial and the echo streams on one io_context that the test runs by hand on its own
// thread. Nothing spawned on it makes progress except inside `run_until`.
class RelayDialTest : public ::testing::Test {
 protected:
  // The dialer keeps a pointer to `clock_`, so both being members of the fixture gives them the
  // same lifetime. Its `tls` is set by the test that dials over wss.
  RelayDialTest() {
    dialer_.clock = &clock_;
    dialer_.resolve = net::resolve_with_system;
  }

  // Leaves the dial token empty; a test that needs one sets it on the result.
  DialTarget target(std::string first_relay, const Key& host_key, std::string host_id = "h1") const {
    return DialTarget{std::move(first_relay), std::move(host_id), "", bytes_of("who I am"), device_.private_key,
                      host_key};
  }

  // Runs one dial to its end and gives its result. `others` are the further relays to try besides
  // the one in the target.
  Result<DialedSession, RelayError> dial(const DialTarget& target, std::vector<std::string> others = {}) {
    std::optional<Result<DialedSession, RelayError>> out;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> { out.emplace(co_await relay_dial_handshake(dialer_, target, others)); },
        asio::detached);
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot stand in a
    // function that returns one. The next line turns a dial that did not end into an ordinary
    // error.
    EXPECT_TRUE(run_until([&] { return out.has_value(); }));
    if (!out) return RelayError{E::Net{"the dial did not end"}};
    return std::move(*out);
  }

  // Tests the condition between slices of 2 ms, so it can also wait for things that change outside
  // `io_`, such as the relay's state. The limit of 20 s is wall time and keeps a stuck test from
  // hanging.
  template <class Condition>
  bool run_until(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      io_.run_for(2ms);
      // An io_context that runs out of work stops, and from then on `run_for` returns at once.
      // Without the restart a coroutine spawned later would not run.
      if (io_.stopped()) io_.restart();
    }
    return true;
  }

  // Opens a stream on the dialled session and gives what came back on it.
  std::string echo(const net::Session& session, std::string_view payload) {
    // Failures come back as text and not as assertions, so a comparison at the call site prints
    // what went wrong in place of the expected echo.
    std::optional<std::string> back;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          auto opened = co_await session.request_stream(bytes_of(payload));
          if (!opened) {
            back = "open failed: " + opened.error().message();
            co_return;
          }
          auto event = co_await opened->stream_recv();
          // Points into `event`, so the bytes must be copied out while `event` is alive. It is
          // null both when receiving failed and when the event is of another kind.
          auto* data = event ? std::get_if<net::StreamData>(&*event) : nullptr;
          back = data ? std::string(data->bytes.begin(), data->bytes.end()) : "no data";
        },
        asio::detached);
    if (!run_until([&] { return back.has_value(); })) return "no answer";
    return *back;
  }

  // To be awaited before dialling: a dial that reaches the relay before the computer has
  // registered finds the host offline.
  bool registered(RelayStandin& relay, std::string_view host) {
    return run_until([&] { return relay.state().connected(host); });
  }

  asio::io_context io_;
  base::SystemClock clock_;
  net::RelayDialer dialer_;
  // gtest builds a new fixture for every test, so each test dials with its own key pair.
  noise::Keypair device_ = noise::Keypair::generate().value();
};

// Over ws on loopback and over wss, where the dial token goes along.
TEST_F(RelayDialTest, ReachesTheComputerAndCarriesStreams) {
  // Both rounds use the same fixture, so whatever a round sets on `dialer_` has to be set again by
  // the next.
  for (auto security : {WebSocketStandin::Security::Plain, WebSocketStandin::Security::Tls}) {
    SCOPED_TRACE(security == WebSocketStandin::Security::Tls ? "wss" : "ws");
    RelayStandin relay(RelayStandinOptions{.security = security, .dial_token = "the token"});
    std::unique_ptr<asio::ssl::context> trusting;
    if (security == WebSocketStandin::Security::Tls)
      trusting = corvanel::testing::client_tls_trusting(relay.certificate());
    // Null in the plain round. The dialer gets a bare pointer, while the context belongs to this
    // round, so `trusting` has to live until the round's last use of the session.
    asio::ssl::context* tls = trusting.get();
    dialer_.tls = tls;
    TestComputer computer(clock_, relay.url(), "h1", Answering::Echo, tls);
    ASSERT_TRUE(registered(relay, "h1"));

    // The added slash checks that the address is normalised: the result further down must name the
    // relay without it.
    DialTarget to = target(relay.url() + "/", computer.public_key());
    to.dial_token = "the token";
    auto dialed = dial(to);
    ASSERT_TRUE(dialed) << net::relay_error_text(dialed.error());
    EXPECT_EQ(dialed->relay, relay.url());
    // ASSERT, because the lines after it read element 0. The count also shows that a single
    // handshake reached the computer.
    ASSERT_EQ(computer.seen().size(), 1u);
    // The handshake was bound to the relay's id of this pairing.
    EXPECT_EQ(computer.seen()[0].conn, relay.state().announced.at(0));
    // The computer learns the device's key and payload from the handshake itself, so these two
    // comparisons show that both arrived unchanged.
    EXPECT_EQ(computer.seen()[0].device, device_.public_key);
    EXPECT_EQ(computer.seen()[0].payload, bytes_of("who I am"));

    // Two streams are opened one after the other on the same session, which shows that the first
    // does not use the session up.
    EXPECT_EQ(echo(dialed->session, R"({"kind":"control"})"), R"({"kind":"control"})");
    EXPECT_EQ(echo(dialed->session, "second"), "second");
    dialed->session.close_session();
    // The relay notices the close in its own time, so the test waits until its count of pairs is
    // back at zero.
    ASSERT_TRUE(run_until([&] { return relay.state().pairs == 0; }));
  }
}

// No further relays are given, so the error of the one relay is the result of the whole dial.
TEST_F(RelayDialTest, FailuresOfOneRelay) {
  struct Case {
    const char* name;
    RelayStandinOptions options;
    std::string dial_token;
    std::string host_id;
    // Whether a computer named "h1" is connected to the relay before the dial. The bad host id
    // case sets it too, so that failure cannot come from an absent computer.
    bool registered;
    // Makes the device expect a key that the connected computer does not hold, so the pairing
    // succeeds and the handshake is what fails.
    bool wrong_key;
    Answering answering;
    RelayError error;
  };
  const Case cases[] = {
      {"no computer there", {}, "", "h1", false, false, Answering::Echo, RelayError{E::HostOffline{}}},
      {"a wrong dial token", {.dial_token = "right"}, "wrong", "h1", true, false, Answering::Echo,
       RelayError{E::Unauthorized{}}},
      {"the computer holds another key", {}, "", "h1", true, true, Answering::Echo, RelayError{E::Rejected{}}},
      {"the link closes before the answer", {}, "", "h1", true, false, Answering::Hangs, RelayError{E::Rejected{}}},
      {"a host id that is no simple id", {}, "", "h1&x=y", true, false, Answering::Echo,
       RelayError{E::Net{kBadHostId}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelayStandin relay(c.options);
    std::optional<TestComputer> computer;
    if (c.registered) {
      computer.emplace(clock_, relay.url(), "h1", c.answering);
      ASSERT_TRUE(registered(relay, "h1"));
    }
    const Key other = noise::Keypair::generate().value().public_key;
    // The computer's real key is used when there is a computer and the case does not ask for a
    // wrong one. In the remaining cases a fresh key that belongs to nobody stands in.
    DialTarget to = target(relay.url(), computer && !c.wrong_key ? computer->public_key() : other, c.host_id);
    to.dial_token = c.dial_token;
    auto dialed = dial(to);
    ASSERT_FALSE(dialed);
    EXPECT_EQ(dialed.error(), c.error) << net::relay_error_text(dialed.error());
    if (c.host_id != "h1") {
      // An unusable host id must be turned down before the relay has announced a pairing.
      EXPECT_TRUE(relay.state().announced.empty());
    }
  }
}

// The dial token would travel in the clear: a plain relay away from this
// computer is never dialled, not even looked up.
TEST_F(RelayDialTest, APlainRelayElsewhereIsRefused) {
  // The refusal comes before any handshake, so the key plays no part. The name ends in the
  // reserved `.invalid`, which does not resolve, so a lookup would have produced a different error
  // text.
  const Key any = noise::Keypair::generate().value().public_key;
  auto dialed = dial(target("ws://relay.invalid", any));
  ASSERT_FALSE(dialed);
  EXPECT_EQ(net::relay_error_text(dialed.error()),
            "a plain ws:// relay is used only on this computer (ws://relay.invalid)");
}

// The first relay points at the one that holds the computer; a further
// relay has never heard of it.
TEST_F(RelayDialTest, FollowsTheRelayThatHoldsTheComputer) {
  RelayStandin pointing(RelayStandinOptions{});
  RelayStandin holding(RelayStandinOptions{});
  RelayStandin stranger(RelayStandinOptions{});
  TestComputer computer(clock_, holding.url(), "h1");
  ASSERT_TRUE(registered(holding, "h1"));
  // The refusal names the holding relay, again with a trailing slash that must be gone from the
  // result.
  pointing.refuse_dials(RelayRefusal{404, holding.url() + "/", {}});

  // The holding relay is neither the target nor in the list of others, so the dial can have learnt
  // its address from the refusal alone.
  auto dialed = dial(target(pointing.url(), computer.public_key()), {stranger.url()});
  ASSERT_TRUE(dialed) << net::relay_error_text(dialed.error());
  EXPECT_EQ(dialed->relay, holding.url());
  EXPECT_EQ(echo(dialed->session, "here"), "here");
}

TEST_F(RelayDialTest, AnOfflineFirstRelayGivesWayToTheNext) {
  // No computer registers here, so this relay has to answer that the host is offline, and the dial
  // must go on to the list of others.
  RelayStandin empty(RelayStandinOptions{});
  RelayStandin holding(RelayStandinOptions{});
  TestComputer computer(clock_, holding.url(), "h1");
  ASSERT_TRUE(registered(holding, "h1"));

  auto dialed = dial(target(empty.url(), computer.public_key()), {holding.url()});
  ASSERT_TRUE(dialed) << net::relay_error_text(dialed.error());
  EXPECT_EQ(dialed->relay, holding.url());
}

// A relay played by the test on one link, for what the stand-in never
// sends: pings, a "ready" without "conn", texts amid the handshake, odd
// closes; and waits that run out on a manual clock.
struct Played {
  // The path and query the dial asked for, noted before the script starts.
  std::string target;
  bool waiting = false;  // the script is done and only holds the link
};

using Script = std::function<asio::awaitable<void>(net::WebSocket&, const noise::Keypair& computer, Played&)>;

// The dial's first Noise message, past whatever else comes.
asio::awaitable<Bytes> first_binary(net::WebSocket& link) {
  // Pings, texts and other messages are skipped. The two checks cover a read that failed and a
  // read that brought no message; both give empty bytes, which no handshake accepts.
  for (;;) {
    auto next = co_await link.read();
    if (!next || !next->has_value()) co_return Bytes{};
    if ((*next)->kind == net::WsKind::Binary) co_return std::move((*next)->data);
  }
}

// Keeps the link open by reading until the other side goes away. A script that simply returned
// would let its socket be destroyed, and the dial would see a closed link in place of the
// situation being tested. `waiting` is set first so that the test knows the script has come this
// far.
asio::awaitable<void> hold(net::WebSocket& link, Played& played) {
  played.waiting = true;
  while (true) {
    auto next = co_await link.read();
    if (!next || !next->has_value()) co_return;
  }
}

// Answers the handshake bound to `conn` as the computer would.
asio::awaitable<Result<void>> answer(net::WebSocket& link, const noise::Keypair& computer, std::string conn) {
  Bytes first = co_await first_binary(link);
  // Both sides mix the prologue into the handshake, so `conn` must equal the one sent in the
  // "ready" text. With another value the device's first message does not decrypt.
  auto accepted = noise::accept_handshake(computer.private_key, noise::prologue("h1", conn), first);
  if (!accepted) co_return fail("the device's first message did not decrypt");
  auto answered = noise::answer_handshake(std::move(accepted->state));
  if (!answered) co_return fail("no answer made");
  co_return co_await link.send_binary(answered->message);
}

TEST(RelayDialPlayed, WhatTheRelaySaysOnTheDialLink) {
  // The reason is captured by value because the returned script runs long after this call has
  // ended.
  auto close_with = [](std::string reason) -> Script {
    return [reason](net::WebSocket& link, const noise::Keypair&, Played&) -> asio::awaitable<void> {
      (void)co_await link.close(net::kClosePolicy, reason);
    };
  };
  struct Case {
    const char* name;
    Script relay;
    std::optional<RelayError> error;  // none: the dial opens a session
    // Leaves the clock standing still unless set, so in the other cases no timeout can be the
    // cause of the result.
    bool runs_out = false;            // the manual clock passes the 15 s wait
  };
  const Case cases[] = {
      {"pings, a ready without conn and texts amid the handshake",
       [](net::WebSocket& link, const noise::Keypair& computer, Played& played) -> asio::awaitable<void> {
         (void)co_await link.ping();
         (void)co_await link.send_text(R"({"t":"ready"})");
         Bytes first = co_await first_binary(link);
         // The "ready" above carried no "conn", and the device must then bind its handshake to an
         // empty one. If it bound to anything else, this would fail and the dial would not open a
         // session.
         auto accepted = noise::accept_handshake(computer.private_key, noise::prologue("h1", ""), first);
         if (!accepted) co_return;
         (void)co_await link.send_text("not for the handshake");
         (void)co_await link.ping();
         auto answered = noise::answer_handshake(std::move(accepted->state));
         (void)co_await link.send_binary(answered->message);
         co_await hold(link, played);
       },
       {}},
      {"the computer did not pick up", close_with("host did not answer"), RelayError{E::Timeout{"the computer to pick up"}}},
      {"the computer is gone", close_with("host unreachable"), RelayError{E::HostOffline{}}},
      {"another close names the step",
       close_with("bye"),
       RelayError{E::Net{"waiting for the relay to pair us: relay closed the connection"}}},
      {"a text that is no ready",
       [](net::WebSocket& link, const noise::Keypair&, Played& played) -> asio::awaitable<void> {
         (void)co_await link.send_text(R"({"t":"conn"})");
         // The link stays open, so the error has to come from the text itself and not from a
         // close.
         co_await hold(link, played);
       },
       RelayError{E::Protocol{R"({"t":"conn"})"}}},
      {"ready, then a close before the answer",
       [](net::WebSocket& link, const noise::Keypair&, Played&) -> asio::awaitable<void> {
         (void)co_await link.send_text(R"({"t":"ready","conn":"c9"})");
         (void)co_await first_binary(link);
         (void)co_await link.close();
       },
       RelayError{E::Rejected{}}},
      {"ready with conn, then the computer's answer",
       [](net::WebSocket& link, const noise::Keypair& computer, Played& played) -> asio::awaitable<void> {
         (void)co_await link.send_text(R"({"t":"ready","conn":"c9"})");
         if (!co_await answer(link, computer, "c9")) co_return;
         co_await hold(link, played);
       },
       {}},
      {"an answer that does not complete the handshake",
       [](net::WebSocket& link, const noise::Keypair&, Played& played) -> asio::awaitable<void> {
         (void)co_await link.send_text(R"({"t":"ready","conn":"c9"})");
         (void)co_await first_binary(link);
         (void)co_await link.send_binary(Bytes(48, 0x5a));
         // A close at this point would also give Rejected. Holding the link makes sure that the
         // unusable answer is what the dial rejects.
         co_await hold(link, played);
       },
       RelayError{E::Rejected{}}},
      {"no ready within 15 seconds",
       [](net::WebSocket& link, const noise::Keypair&, Played& played) -> asio::awaitable<void> {
         co_await hold(link, played);
       },
       RelayError{E::Timeout{"the computer to pick up"}},
       true},
      {"no answer within 15 seconds",
       [](net::WebSocket& link, const noise::Keypair&, Played& played) -> asio::awaitable<void> {
         (void)co_await link.send_text(R"({"t":"ready","conn":"c1"})");
         (void)co_await first_binary(link);
         // The script gets here after the device's first message, so the dial is past the pairing,
         // and the timeout must name the answer as the step that ran out.
         co_await hold(link, played);
       },
       RelayError{E::Timeout{"the computer's answer"}},
       true},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    net::testing::WatchedClock clock;
    WebSocketStandin relay(io.get_executor(), WebSocketStandin::Security::Plain);
    const noise::Keypair computer = noise::Keypair::generate().value();
    const noise::Keypair device = noise::Keypair::generate().value();
    Played played;
    // The lambda is a temporary that is gone after this statement, so it captures nothing. Its
    // parameters are kept in the coroutine's frame: the script as a copy, the others as references
    // to locals of this round.
    base::Task playing = base::spawn(io.get_executor(), [](WebSocketStandin& relay, Script script,
                                                           const noise::Keypair& computer,
                                                           Played& played) -> asio::awaitable<void> {
      auto link = co_await relay.accept();
      if (!link) co_return;
      played.target = link->target;
      // The scripts are coroutines that reach their captures through the function object, so
      // `script` has to stay alive until this await is over. `link` likewise lives just as long as
      // this coroutine.
      co_await script(link->socket, computer, played);
    }(relay, c.relay, computer, played));

    // A plain ws relay on loopback needs no TLS context, hence the null pointer.
    net::RelayDialer dialer{&clock, nullptr, net::resolve_with_system};
    const std::string base_url = relay.url("");
    DialTarget to{base_url, "h1", "", {}, device.private_key, computer.public_key};
    auto dialing = net::testing::start(io, relay_dial_handshake(dialer, to, {}));
    if (c.runs_out) {
      // Waits for both sides before moving the clock: the script must have done its part and the
      // dial must be asleep with 15 s to go. Advancing sooner would let the dial start its wait
      // from the later time, and nothing would move the clock again.
      ASSERT_TRUE(net::testing::run_until(io, [&] { return played.waiting && clock.sleeping_until(clock.now() + 15s); }));
      clock.manual.advance(15s);
    }
    ASSERT_TRUE(net::testing::run_until(io, [&] { return dialing->has_value(); }));
    // The target's address has no path, so the path and the host query are added by the dial
    // itself.
    EXPECT_EQ(played.target, "/v1/dial?host=h1");
    // The first star follows the handle, the second opens the optional, which the wait above has
    // shown to be filled. What remains is the dial's result.
    const auto& dialed = **dialing;
    if (c.error) {
      ASSERT_FALSE(dialed);
      EXPECT_EQ(dialed.error(), *c.error) << net::relay_error_text(dialed.error());
    } else {
      EXPECT_TRUE(dialed) << net::relay_error_text(dialed.error());
    }
  }
}

// A relay that upgrades the dial well, then sends a frame with reserved bits
// set and keeps the connection open: the dial ends at once with that fault.
// The clock never moves, so the 15 s wait for the pairing cannot end it; 8 s
// of wall time is far beyond what the fault costs.
TEST(RelayDialPlayed, BrokenFramingAfterTheUpgradeEndsTheDialAtOnce) {
  asio::io_context io;
  net::testing::WatchedClock clock;
  WebSocketStandin relay(io.get_executor(), WebSocketStandin::Security::Plain);
  asio::co_spawn(io, relay.accept_then_send_raw(Bytes{0xF2, 0x01, 'x'}), asio::detached);
  const noise::Keypair computer = noise::Keypair::generate().value();
  const noise::Keypair device = noise::Keypair::generate().value();
  net::RelayDialer dialer{&clock, nullptr, net::resolve_with_system};
  DialTarget to{relay.url(""), "h1", "", {}, device.private_key, computer.public_key};
  // Taken before the dial starts, so the 8 s cover connecting and the upgrade as well.
  const auto began = std::chrono::steady_clock::now();
  auto dialing = net::testing::start(io, relay_dial_handshake(dialer, to, {}));
  // ASSERT, because the lines below dereference the result, which an unfinished dial would not
  // have.
  ASSERT_TRUE(net::testing::run_until(io, [&] { return dialing->has_value(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
  ASSERT_FALSE(**dialing);
  // The text joins the step the dial was in with the message of the WebSocket layer, so a change
  // to either wording shows up here.
  EXPECT_EQ(net::relay_error_text((*dialing)->error()),
            "waiting for the relay to pair us: The WebSocket frame contained illegal reserved bits");
}

}  // namespace
}  // namespace corvanel::device
