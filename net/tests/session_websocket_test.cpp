// Sessions over WebSocket connections through the loopback stand-in of the
// relay: the computer on the side the relay accepted, the device on the side
// that dialled.

#include <gtest/gtest.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>

#include "base/task.hpp"
#include "net/session.hpp"
#include "net/tests/session_fixture.hpp"
#include "net/websocket_carrier.hpp"
#include "tests/support/websocket_standin.hpp"

namespace corvanel::net {
namespace {

using namespace std::chrono_literals;
using namespace corvanel::net::testing;
using corvanel::testing::client_tls_trusting;
using corvanel::testing::WebSocketStandin;

struct WebSocketEnds {
  WebSocket accepted;  // the relay's side
  WebSocket dialled;
};

asio::awaitable<std::optional<WebSocketEnds>> connect_through(WebSocketStandin& standin,
                                                              asio::ssl::context* tls) {
  std::optional<Result<AcceptedWebSocket>> accepted;
  auto accepting = base::spawn(co_await asio::this_coro::executor,
                               [](WebSocketStandin& standin, auto& accepted) -> asio::awaitable<void> {
                                 accepted.emplace(co_await standin.accept());
                               }(standin, accepted));
  auto dialled = co_await connect_websocket(standin.url("/v1/dial?host=h1"), tls);
  EXPECT_TRUE(dialled.ok()) << dialled.error().message;
  co_await accepting.join();
  if (!dialled || !*accepted || !accepted->ok()) co_return std::nullopt;
  co_return WebSocketEnds{std::move((*accepted)->socket), std::move(*dialled)};
}

TEST(SessionOverWebSocket, StreamsAndDataBothWaysThenTheEnd) {
  for (auto security : {WebSocketStandin::Security::Plain, WebSocketStandin::Security::Tls}) {
    SCOPED_TRACE(security == WebSocketStandin::Security::Tls ? "wss" : "ws");
    asio::io_context io;
    base::SystemClock clock;
    WebSocketStandin standin(io.get_executor(), security);
    std::unique_ptr<asio::ssl::context> tls;
    if (security == WebSocketStandin::Security::Tls) tls = client_tls_trusting(standin.certificate());
    run(io, [&]() -> asio::awaitable<void> {
      auto ends = co_await connect_through(standin, tls.get());
      if (!ends) co_return;
      auto channels = handshake();
      Session computer = start_session(io.get_executor(), clock, websocket_carrier(std::move(ends->accepted)),
                                       std::move(channels.computer), 1);
      Session device = start_session(io.get_executor(), clock, websocket_carrier(std::move(ends->dialled)),
                                     std::move(channels.device), 0);
      auto ours = co_await computer.request_stream(text("from the computer"));
      auto theirs = co_await device.request_stream(text("from the device"));
      auto ours_there = co_await device.accept_stream();
      auto theirs_here = co_await computer.accept_stream();
      if (!ours || !theirs || !ours_there || !theirs_here) {
        ADD_FAILURE() << "streams did not open";
        co_return;
      }
      EXPECT_EQ(ours->id(), 2u);
      EXPECT_EQ(theirs->id(), 1u);
      EXPECT_EQ(ours_there->payload, text("from the computer"));
      EXPECT_EQ(theirs_here->payload, text("from the device"));

      const Bytes large(60000, 'L');
      EXPECT_TRUE(co_await ours->stream_send(text("hello device")));
      EXPECT_TRUE(co_await theirs->stream_send(large));
      EXPECT_EQ(describe(co_await ours_there->stream.stream_recv()), "data:hello device");
      auto big = co_await theirs_here->stream.stream_recv();
      EXPECT_TRUE(big && std::get<StreamData>(*big).bytes == large);

      device.close_session();
      for (SessionStream* stream : {&*theirs, &ours_there->stream}) {
        EXPECT_EQ(describe(co_await stream->stream_recv()), "reset:ended here");
      }
      for (SessionStream* stream : {&*ours, &theirs_here->stream}) {
        EXPECT_EQ(describe(co_await stream->stream_recv()), "reset:connection closed");
      }
    });
  }
}

// The relay between the device's WebSocket and the computer's socket.
asio::awaitable<void> relay_to_socket(WebSocket& socket, CarrierOutgoing& out) {
  for (;;) {
    auto message = co_await socket.read();
    if (!message || !*message) co_return;
    Bytes data = (*message)->kind == WsKind::Binary ? std::move((*message)->data) : Bytes();
    bool sent = (co_await out.send(std::move(data))).ok();
    sent = sent && (co_await out.flush()).ok();
    if (!sent) co_return;
  }
}

asio::awaitable<void> relay_to_websocket(CarrierIncoming& in, WebSocket& socket) {
  for (;;) {
    auto item = co_await in.next();
    if (!item || !*item) co_return;
    const Bytes& data = **item;
    const bool sent = data.empty() ? (co_await socket.ping()).ok() : (co_await socket.send_binary(data)).ok();
    if (!sent) co_return;
  }
}

// On the path, a relay that closes the device's first carrier with 1008
// refuses the session: it ends instead of going on over the path alone.
TEST(SessionOverWebSocket, ARelayRefusalOnThePathEndsTheSessionAndAnotherCloseDoesNot) {
  struct Case {
    std::uint16_t close_code;
    std::string device_sees;
  };
  for (const Case& c : {Case{kClosePolicy, "reset:connection closed"}, Case{1000, "data:over the path"}}) {
    SCOPED_TRACE(c.close_code);
    asio::io_context io;
    base::SystemClock clock;
    WebSocketStandin standin(io.get_executor(), WebSocketStandin::Security::Plain);
    run(io, [&]() -> asio::awaitable<void> {
      auto ends = co_await connect_through(standin, nullptr);
      if (!ends) co_return;
      auto [computer_first, relay_socket] = carrier_pair(io);
      auto channels = handshake();
      Session computer =
          start_session(io.get_executor(), clock, std::move(computer_first), std::move(channels.computer), 1);
      Session device = start_session(io.get_executor(), clock, websocket_carrier(std::move(ends->dialled)),
                                     std::move(channels.device), 0);
      auto ex = co_await asio::this_coro::executor;
      auto up = base::spawn(ex, relay_to_socket(ends->accepted, *relay_socket.outgoing));
      auto down = base::spawn(ex, relay_to_websocket(*relay_socket.incoming, ends->accepted));

      auto ours = co_await computer.request_stream({});
      auto there = co_await device.accept_stream();
      if (!ours || !there) {
        ADD_FAILURE() << "no stream through the relay";
        co_return;
      }
      auto [computer_path, device_path] = carrier_pair(io);
      computer.add_path(std::move(computer_path), std::make_unique<StillProbe>(), nullptr, 1s);
      device.add_path(std::move(device_path), std::make_unique<StillProbe>(), nullptr, 1s);
      co_await wait_status(device.status(), {.on_path = true, .first_lost = false});

      (void)co_await ends->accepted.close(c.close_code);
      if (c.close_code != kClosePolicy) {
        co_await wait_status(device.status(), {.on_path = true, .first_lost = true});
        EXPECT_TRUE(co_await ours->stream_send(text("over the path")));
      }
      EXPECT_EQ(describe(co_await there->stream.stream_recv()), c.device_sees);
      computer.close_session();
      device.close_session();
      co_await up.join();
      co_await down.join();
    });
  }
}

}  // namespace
}  // namespace corvanel::net
