#include "net/websocket_carrier.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/notify.hpp"
#include "base/task.hpp"
#include "net/tests/drain.hpp"
#include "net/tests/run_async.hpp"
#include "tests/support/websocket_standin.hpp"

namespace corvanel::net {
namespace {

namespace asio = boost::asio;
using corvanel::testing::client_tls_trusting;
using corvanel::testing::WebSocketStandin;
using testing::run_async;

// Both ends of one connection through the stand-in: the client as a carrier,
// the stand-in's side as a bare WebSocket the test drives.
struct Ends {
  Carrier client;
  WebSocket relay;
  std::string target;
};

asio::awaitable<Result<Ends>> open_ends(WebSocketStandin& standin, asio::ssl::context* tls) {
  // A failed connection is handed back as the error before either socket is touched, so callers
  // see the reason in ends.error().
  auto connected = co_await standin.connect("/v1/dial?host=h1", tls);
  if (!connected) co_return std::move(connected).error();
  co_return Ends{websocket_carrier(std::move(connected->client)), std::move(connected->server.socket),
                 connected->server.target};
}

// The relay's Close, sent while the client reads: it completes once the
// client has read that far and answered.
base::Task close_from_relay(asio::any_io_executor executor, WebSocket& relay, std::uint16_t code,
                            std::string reason) {
  // The lambda captures nothing and takes everything as parameters. Parameters are kept in the
  // coroutine's frame, whereas captures would live in a temporary lambda that is gone before the
  // task finishes. The relay is still a reference, so the caller must keep it alive until the task
  // is joined.
  return base::spawn(
      executor,
      [](WebSocket& relay, std::uint16_t code, std::string reason) -> asio::awaitable<void> {
        EXPECT_TRUE((co_await relay.close(code, reason)).ok());
      }(relay, code, std::move(reason)));
}

// Every item the carrier gives until its end, messages as their text, those
// only the link said marked "hop".
asio::awaitable<std::vector<std::string>> drain(CarrierIncoming& incoming) {
  // last_from_hop speaks of the message just read, so it has to be asked while that message is
  // being formatted, before the next read changes the answer.
  return testing::drain(incoming, [&incoming](const Bytes& m) {
    return std::string(incoming.last_from_hop() ? "hop" : "") + "[" + std::string(m.begin(), m.end()) + "]";
  });
}

TEST(WebSocketCarrier, BinaryMessagesAreTheFarEndsAndEverythingElseIsTheHopsAndEmpty) {
  asio::io_context io;
  WebSocketStandin standin(io.get_executor(), WebSocketStandin::Security::Plain);
  auto items = run_async(io, [&]() -> asio::awaitable<std::vector<std::string>> {
    auto ends = co_await open_ends(standin, nullptr);
    EXPECT_TRUE(ends.ok()) << ends.error().message;
    EXPECT_EQ(ends->target, "/v1/dial?host=h1");
    WebSocket& relay = ends->relay;
    const Bytes first{'a', 'b'}, last{'z'}, nothing{};
    EXPECT_TRUE((co_await relay.send_binary(first)).ok());
    EXPECT_TRUE((co_await relay.ping(first)).ok());
    EXPECT_TRUE((co_await relay.send_text("hello")).ok());
    EXPECT_TRUE((co_await relay.send_binary(nothing)).ok());
    EXPECT_TRUE((co_await relay.send_binary(last)).ok());
    // Started, not awaited: the close completes only once the client reads it, and the client
    // starts reading in the drain below. Waiting here would hang.
    base::Task closing = close_from_relay(co_await asio::this_coro::executor, relay, 1000, "bye");
    auto items = co_await drain(*ends->client.incoming);
    // Joined before the coroutine returns, because the task still refers to the relay socket
    // inside ends.
    co_await closing.join();
    EXPECT_FALSE(*ends->client.refused);
    co_return items;
  });
  // An empty binary message is the far end's keep-alive, a ping or text is the relay's own.
  EXPECT_EQ(items, (std::vector<std::string>{"[ab]", "hop[]", "hop[]", "[]", "[z]", "end"}));
}

TEST(WebSocketCarrier, OnlyACloseWithStatus1008SetsRefused) {
  struct Case {
    std::uint16_t code;
    bool refused;
  };
  for (const Case& c : std::vector<Case>{{1008, true}, {1000, false}, {1011, false}, {0, false}}) {
    SCOPED_TRACE(c.code);
    asio::io_context io;
    WebSocketStandin standin(io.get_executor(), WebSocketStandin::Security::Plain);
    // Holds the carrier outside the coroutine, so that the flag can be read after the connection's
    // other end and the drained loop are gone.
    std::optional<Carrier> kept;
    auto items = run_async(io, [&]() -> asio::awaitable<std::vector<std::string>> {
      auto ends = co_await open_ends(standin, nullptr);
      EXPECT_TRUE(ends.ok());
      const Bytes before{'x'};
      EXPECT_TRUE((co_await ends->relay.send_binary(before)).ok());
      base::Task closing =
          close_from_relay(co_await asio::this_coro::executor, ends->relay, c.code, "not allowed");
      auto items = co_await drain(*ends->client.incoming);
      co_await closing.join();
      kept.emplace(std::move(ends->client));
      co_return items;
    });
    EXPECT_EQ(items, (std::vector<std::string>{"[x]", "end"}));
    // The flag outlives the incoming half's end.
    EXPECT_EQ(kept->refused->load(), c.refused);
  }
}

// The ping keeps the hop to the relay alive; the empty binary message is the
// one a relay carries on to the far end.
TEST(WebSocketCarrier, AnEmptyMessageGoesOutAsAPingAndAnEmptyBinaryOthersAsBinary) {
  asio::io_context io;
  WebSocketStandin standin(io.get_executor(), WebSocketStandin::Security::Plain);
  // Three messages make four frames, since the empty one goes out twice, as a ping and as an empty
  // binary message. 65535 is the largest length that fits the 16-bit length field of a WebSocket
  // frame.
  const std::vector<Bytes> messages = {Bytes{}, Bytes{'h', 'i'}, Bytes(65535, 'q')};
  auto seen = run_async(io, [&]() -> asio::awaitable<std::vector<std::string>> {
    auto ends = co_await open_ends(standin, nullptr);
    EXPECT_TRUE(ends.ok());
    CarrierOutgoing& out = *ends->client.outgoing;
    for (const Bytes& message : messages) {
      EXPECT_TRUE((co_await out.ready()).ok());
      EXPECT_TRUE((co_await out.send(message)).ok());
      EXPECT_TRUE((co_await out.flush()).ok());
    }
    std::vector<std::string> seen;
    // Reads exactly the four expected frames. Nothing closes the connection here, so a fifth read
    // would have nothing to end it.
    for (int i = 0; i < 4; ++i) {
      auto got = co_await ends->relay.read();
      EXPECT_TRUE(got.ok() && got->has_value());
      const WsMessage& m = **got;
      std::string kind = m.kind == WsKind::Ping     ? "ping"
                         : m.kind == WsKind::Binary ? "binary"
                                                    : "other";
      seen.push_back(kind + " " + std::to_string(m.data.size()));
    }
    co_return seen;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"ping 0", "binary 0", "binary 2", "binary 65535"}));
}

TEST(WebSocketCarrier, TheClientsCloseEndsBothSides) {
  asio::io_context io;
  WebSocketStandin standin(io.get_executor(), WebSocketStandin::Security::Plain);
  const std::vector<std::string> just_the_end = {"end"};
  run_async(io, [&]() -> asio::awaitable<void> {
    auto ends = co_await open_ends(standin, nullptr);
    EXPECT_TRUE(ends.ok());
    std::optional<Result<void>> closed;
    base::Notify done;
    // The close runs beside the test because the relay has to read it before it can be answered.
    // The coroutine refers to closed and done in this frame, so the wait for done below also keeps
    // them alive long enough.
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&]() -> asio::awaitable<void> {
          closed.emplace(co_await ends->client.outgoing->close());
          done.notify_one();
        },
        asio::detached);
    auto got = co_await ends->relay.read();
    // The carrier closes without giving a status, which the relay sees as code 0.
    EXPECT_TRUE(got.ok() && got->has_value() && (*got)->kind == WsKind::Close &&
                (*got)->close_code == 0);
    co_await done.notified();
    EXPECT_TRUE(closed->ok()) << closed->error().message;
    EXPECT_EQ(co_await drain(*ends->client.incoming), just_the_end);
  });
}

TEST(WebSocketCarrier, WorksOverTlsWithTheTestCertificate) {
  asio::io_context io;
  WebSocketStandin standin(io.get_executor(), WebSocketStandin::Security::Tls);
  // Owns the TLS settings for the whole test, while the connection is given just the raw pointer.
  auto tls = client_tls_trusting(standin.certificate());
  auto items = run_async(io, [&]() -> asio::awaitable<std::vector<std::string>> {
    auto ends = co_await open_ends(standin, tls.get());
    EXPECT_TRUE(ends.ok()) << ends.error().message;
    // EXPECT records a failure but does not stop, so this return keeps the lines below from using
    // a connection that was never made.
    if (!ends) co_return std::vector<std::string>{};
    const Bytes hello{'t', 'l', 's'};
    EXPECT_TRUE((co_await ends->client.outgoing->send(hello)).ok());
    auto got = co_await ends->relay.read();
    EXPECT_TRUE(got.ok() && got->has_value() && (*got)->data == hello);
    EXPECT_TRUE((co_await ends->relay.send_binary(hello)).ok());
    base::Task closing =
        close_from_relay(co_await asio::this_coro::executor, ends->relay, 1008, "");
    auto items = co_await drain(*ends->client.incoming);
    co_await closing.join();
    co_return items;
  });
  EXPECT_EQ(items, (std::vector<std::string>{"[tls]", "end"}));
}

TEST(WebSocketCarrier, RefusesAServerWithAnotherCertificate) {
  asio::io_context io;
  WebSocketStandin standin(io.get_executor(), WebSocketStandin::Security::Tls);
  auto other = client_tls_trusting(corvanel::testing::make_test_certificate());
  auto failure = run_async(io, [&]() -> asio::awaitable<std::string> {
    // The server side has to run alongside the connect, or the handshake would have no partner.
    // Its result is dropped, as the client's error is what counts.
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&]() -> asio::awaitable<void> { (void)co_await standin.accept(); }, asio::detached);
    Result<WebSocket> connected = co_await connect_websocket(standin.url("/v1/host"), other.get());
    co_return connected ? std::string("connected") : connected.error().message;
  });
  // Looks for OpenSSL's own phrase anywhere in the message, leaving the text around it free to
  // change.
  EXPECT_NE(failure.find("certificate verify failed"), std::string::npos) << failure;
}

TEST(WebSocketCarrier, AWssAddressNeedsTlsSettings) {
  asio::io_context io;
  auto failure = run_async(io, []() -> asio::awaitable<std::string> {
    // No server is started. The exact error text shows that the missing settings are reported, not
    // a failed connection to port 1.
    Result<WebSocket> connected = co_await connect_websocket("wss://127.0.0.1:1/v1/host", nullptr);
    co_return connected ? std::string("connected") : connected.error().message;
  });
  EXPECT_EQ(failure, "no TLS settings for wss://127.0.0.1:1/v1/host");
}

}  // namespace
}  // namespace corvanel::net
