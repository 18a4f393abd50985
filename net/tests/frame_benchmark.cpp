// Throughput of the framed carrier over a Unix socket pair, and of the
// WebSocket carrier over loopback, with messages of a Noise transport's size.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>

#include "base/notify.hpp"
#include "net/stream_carrier.hpp"
#include "net/websocket_carrier.hpp"
#include "tests/support/websocket_standin.hpp"

namespace corvanel::net {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kMessage = 65535;
constexpr int kMessagesPerIteration = 64;

// Sends kMessagesPerIteration messages per iteration while another task
// receives them; the carriers' own readers keep running, so the run is
// stopped once everything sent has arrived.
void pump(benchmark::State& state, asio::io_context& io, Carrier& sender, Carrier& receiver) {
  const Bytes message(kMessage, 0x5a);
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  base::Notify arrived;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          Received got = co_await receiver.incoming->next();
          if (!got || !got->has_value()) break;
          ++received;
          arrived.notify_one();
        }
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (auto _ : state) {
          for (int i = 0; i < kMessagesPerIteration; ++i) {
            if (!(co_await sender.outgoing->ready()).ok() ||
                !(co_await sender.outgoing->send(message)).ok()) {
              state.SkipWithError("send failed");
              break;
            }
            ++sent;
          }
          (void)co_await sender.outgoing->flush();
        }
        while (received < sent) co_await arrived.notified();
        io.stop();
      },
      asio::detached);
  io.run();
  state.SetBytesProcessed(state.iterations() * kMessagesPerIteration * kMessage);
}

void BM_FramedCarrier(benchmark::State& state) {
  asio::io_context io;
  asio::local::stream_protocol::socket a(io), b(io);
  asio::local::connect_pair(a, b);
  Carrier left = stream_carrier(std::move(a));
  Carrier right = stream_carrier(std::move(b));
  pump(state, io, left, right);
}
BENCHMARK(BM_FramedCarrier);

void BM_WebSocketCarrier(benchmark::State& state) {
  asio::io_context io;
  testing::WebSocketStandin standin(io.get_executor(), testing::WebSocketStandin::Security::Plain);
  std::optional<Carrier> relay, client;
  int opened = 0;
  auto one_open = [&] {
    if (++opened == 2) io.stop();
  };
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto accepted = co_await standin.accept();
        if (accepted) relay.emplace(websocket_carrier(std::move(accepted->socket)));
        one_open();
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto connected = co_await connect_websocket(standin.url("/v1/dial?host=b"), nullptr);
        if (connected) client.emplace(websocket_carrier(std::move(*connected)));
        one_open();
      },
      asio::detached);
  io.run();
  io.restart();
  if (!relay || !client) {
    state.SkipWithError("no connection");
    return;
  }
  pump(state, io, *client, *relay);
}
BENCHMARK(BM_WebSocketCarrier);

}  // namespace
}  // namespace corvanel::net
