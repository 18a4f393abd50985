#include "net/websocket.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <optional>
#include <string>

#include "base/task.hpp"
#include "net/tests/run_async.hpp"
#include "tests/support/websocket_standin.hpp"

namespace corvanel::net {
namespace {

namespace asio = boost::asio;
using corvanel::testing::WebSocketStandin;
using testing::run_async;

// A peer may send a message of up to 1 MiB; a larger one fails the read
// before it is taken in, and the connection ends.
TEST(WebSocket, MessagesOverOneMebibyteEndTheConnection) {
  asio::io_context io;
  WebSocketStandin standin(io.get_executor(), WebSocketStandin::Security::Plain);
  run_async(io, [&]() -> asio::awaitable<void> {
    auto pair = co_await standin.connect("/v1/host", nullptr);
    EXPECT_TRUE(pair.ok()) << pair.error().message;
    if (!pair) co_return;
    WebSocket& relay = pair->server.socket;
    const Bytes largest(kMaxWsMessage, 'a');
    EXPECT_TRUE((co_await relay.send_binary(largest)).ok());
    auto got = co_await pair->client.read();
    EXPECT_TRUE(got.ok() && got->has_value() && (*got)->data.size() == kMaxWsMessage);

    // Sent from a task of its own: the client stops reading at the header,
    // so this write may only end when the connection does.
    auto executor = co_await asio::this_coro::executor;
    auto send_over = [](WebSocket& relay) -> asio::awaitable<void> {
      const Bytes over(kMaxWsMessage + 1, 'b');
      (void)co_await relay.send_binary(over);
    };
    base::Task sending = base::spawn(executor, send_over(relay));
    auto refused = co_await pair->client.read();
    EXPECT_FALSE(refused.ok());
    if (!refused.ok()) {
      EXPECT_EQ(refused.error().message, "message over the limit of 1048576 bytes");
    }
    auto after = co_await pair->client.read();
    EXPECT_TRUE(after.ok() && !after->has_value());
    // The relay's side ends too (with a Close, or the reset that follows it).
    auto closed = co_await relay.read();
    EXPECT_FALSE(closed.ok() && closed->has_value() && (*closed)->kind != WsKind::Close);
  });
}

// The Host header names the host as the address does: an IPv6 address in
// brackets, with the port when the address gives one.
TEST(WebSocket, TheHostHeaderOfAnIpv6AddressHasBrackets) {
  asio::io_context io;
  std::optional<WebSocketStandin> standin;
  try {
    standin.emplace(io.get_executor(), WebSocketStandin::Security::Plain, "::1");
  } catch (const std::exception& error) {
    GTEST_SKIP() << "no IPv6 loopback here: " << error.what();
  }
  std::string url = standin->url("/v1/host?x=1");
  std::string port = url.substr(url.find("]:") + 2, url.find('/', 8) - url.find("]:") - 2);
  run_async(io, [&]() -> asio::awaitable<void> {
    auto pair = co_await standin->connect("/v1/host?x=1", nullptr);
    EXPECT_TRUE(pair.ok()) << pair.error().message;
    if (!pair) co_return;
    EXPECT_EQ(pair->server.host, "[::1]:" + port);
    EXPECT_EQ(pair->server.target, "/v1/host?x=1");
    const Bytes hello{'h', 'i'};
    EXPECT_TRUE((co_await pair->client.send_binary(hello)).ok());
    auto got = co_await pair->server.socket.read();
    EXPECT_TRUE(got.ok() && got->has_value() && (*got)->data == hello);
  });
}

}  // namespace
}  // namespace corvanel::net
