// Carriers used as the daemon uses them: the reading and the sending half
// from different tasks on a pool of threads, both directions at once.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "base/task.hpp"
#include "net/stream_carrier.hpp"
#include "net/websocket_carrier.hpp"
#include "tests/support/websocket_standin.hpp"

namespace corvanel::net {
namespace {

namespace asio = boost::asio;

constexpr int kMessages = 2000;

Bytes numbered(int n) {
  Bytes message(1 + n % 3000, static_cast<std::uint8_t>(n));
  message[0] = static_cast<std::uint8_t>(n >> 8);
  return message;
}

asio::awaitable<void> send_all(Carrier& carrier) {
  for (int n = 0; n < kMessages; ++n) {
    EXPECT_TRUE((co_await carrier.outgoing->ready()).ok());
    EXPECT_TRUE((co_await carrier.outgoing->send(numbered(n))).ok());
    if (n % 7 == 0) {
      EXPECT_TRUE((co_await carrier.outgoing->flush()).ok());
    }
  }
  EXPECT_TRUE((co_await carrier.outgoing->flush()).ok());
}

asio::awaitable<void> receive_all(Carrier& carrier, int& in_order) {
  for (int n = 0; n < kMessages; ++n) {
    Received got = co_await carrier.incoming->next();
    if (!got || !got->has_value()) co_return;
    if (**got == numbered(n)) ++in_order;
  }
}

// Both directions at once over `a` and `b`, four tasks on four threads.
void exchange_on_threads(asio::io_context& io, Carrier& a, Carrier& b) {
  int a_got = 0, b_got = 0;
  auto ex = io.get_executor();
  std::vector<base::Task> tasks;
  tasks.push_back(base::spawn(ex, send_all(a)));
  tasks.push_back(base::spawn(ex, send_all(b)));
  tasks.push_back(base::spawn(ex, receive_all(a, a_got)));
  tasks.push_back(base::spawn(ex, receive_all(b, b_got)));
  auto all_done = [&]() -> asio::awaitable<void> {
    for (auto& task : tasks) co_await task.join();
  };
  auto done = asio::co_spawn(io, all_done(), asio::use_future);
  std::vector<std::thread> threads;
  auto guard = asio::make_work_guard(io);
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  done.get();
  EXPECT_EQ(a_got, kMessages);
  EXPECT_EQ(b_got, kMessages);
  io.stop();
  for (auto& t : threads) t.join();
}

TEST(CarrierThreads, AUnixSocketCarrierKeepsOrderBothWays) {
  asio::io_context io;
  asio::local::stream_protocol::socket x(io), y(io);
  asio::local::connect_pair(x, y);
  Carrier a = stream_carrier(std::move(x));
  Carrier b = stream_carrier(std::move(y));
  exchange_on_threads(io, a, b);
}

TEST(CarrierThreads, AWebSocketCarrierKeepsOrderBothWays) {
  asio::io_context io;
  testing::WebSocketStandin standin(io.get_executor(), testing::WebSocketStandin::Security::Tls);
  auto tls = testing::client_tls_trusting(standin.certificate());
  std::optional<Carrier> relay, client;
  auto open = [&]() -> asio::awaitable<void> {
    auto accept = [&]() -> asio::awaitable<void> {
      auto accepted = co_await standin.accept();
      EXPECT_TRUE(accepted.ok());
      if (accepted) relay.emplace(websocket_carrier(std::move(accepted->socket)));
    };
    base::Task accepting = base::spawn(co_await asio::this_coro::executor, accept());
    auto connected = co_await connect_websocket(standin.url("/v1/dial?host=t"), tls.get());
    EXPECT_TRUE(connected.ok());
    if (connected) client.emplace(websocket_carrier(std::move(*connected)));
    co_await accepting.join();
  };
  auto opened = asio::co_spawn(io, open(), asio::use_future);
  std::thread runner([&] { io.run_for(std::chrono::seconds(10)); });
  opened.wait_for(std::chrono::seconds(10));
  io.stop();
  runner.join();
  io.restart();
  ASSERT_TRUE(relay && client);
  exchange_on_threads(io, *client, *relay);
}

}  // namespace
}  // namespace corvanel::net
