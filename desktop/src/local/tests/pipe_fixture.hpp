#pragma once
// What the pipe tests share: a multi-threaded runtime as the shell runs
// one, a channel that records what it is sent, waits on conditions, and
// the far end of a pipe on a socket pair.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "desktop/src/bridge/channel.hpp"
#include "desktop/src/local/pipes.hpp"
#include "net/asio_byte_stream.hpp"

// Assertions that end a coroutine test body (ASSERT_* return, which a
// coroutine cannot).
#define CO_ASSERT_TRUE(c)        \
  do {                           \
    bool ok_ = static_cast<bool>(c); \
    EXPECT_TRUE(ok_) << #c;      \
    if (!ok_) co_return;         \
  } while (0)
#define CO_ASSERT_FALSE(c) CO_ASSERT_TRUE(!(c))
#define CO_ASSERT_EQ(a, b) \
  do {                     \
    EXPECT_EQ(a, b);       \
    if (!((a) == (b))) co_return; \
  } while (0)
#define CO_ASSERT_GE(a, b) \
  do {                     \
    EXPECT_GE(a, b);       \
    if (!((a) >= (b))) co_return; \
  } while (0)

namespace corvanel::desktop::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Socket = asio::local::stream_protocol::socket;

class RecordingChannel : public Channel {
 public:
  void send_bytes(std::string bytes) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(bytes));
  }
  void send_json(boost::json::value) override { ADD_FAILURE() << "a pipe sends bytes only"; }

  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }
  // Every byte received, the messages joined.
  std::string joined() const {
    std::string out;
    for (const auto& m : messages()) out += m;
    return out;
  }
  bool ended() const {
    std::lock_guard lock(mutex_);
    return !messages_.empty() && messages_.back().empty();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Runs the body on four threads until it and everything it left running
// have ended; gives up after `limit`.
inline void run_on_threads(std::function<asio::awaitable<void>()> body, std::chrono::seconds limit = 120s) {
  asio::io_context io;
  std::promise<std::exception_ptr> finished;
  auto outcome = finished.get_future();
  asio::co_spawn(io, body(), [&](std::exception_ptr e) { finished.set_value(e); });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
  bool in_time = outcome.wait_for(limit) == std::future_status::ready;
  if (!in_time) io.stop();
  for (auto& t : threads) t.join();
  ASSERT_TRUE(in_time) << "the test did not finish";
  if (auto failure = outcome.get()) std::rethrow_exception(failure);
}

// Waits until `done` holds, looking every 2 ms, for at most `limit`.
inline asio::awaitable<bool> until(std::function<bool()> done, std::chrono::milliseconds limit = 60s) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) co_return false;
    timer.expires_after(2ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return true;
}

struct PipeEnds {
  std::uint32_t number;
  std::shared_ptr<RecordingChannel> channel;
  // The far end, where the daemon would be.
  std::unique_ptr<Socket> peer;
};

// A local-kind pipe of `window` to a socket pair's far end.
inline asio::awaitable<PipeEnds> open_pair(Pipes& pipes, std::string window) {
  auto executor = co_await asio::this_coro::executor;
  Socket ours(executor);
  auto peer = std::make_unique<Socket>(executor);
  asio::local::connect_pair(ours, *peer);
  auto [reader, writer] = net::detail::split_stream(std::move(ours));
  auto channel = std::make_shared<RecordingChannel>();
  auto number = *pipes.register_pipe(std::move(window), std::nullopt, std::move(reader), std::move(writer), channel);
  co_return PipeEnds{number, channel, std::move(peer)};
}

// Reads exactly `size` bytes from the socket.
inline asio::awaitable<std::string> read_exactly(Socket& socket, std::size_t size) {
  std::string out(size, '\0');
  auto [ec, n] = co_await asio::async_read(socket, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
  out.resize(n);
  co_return out;
}

// Whether the socket's far side has closed: a read ends with nothing.
inline asio::awaitable<bool> sees_end(Socket& socket) {
  char byte;
  auto [ec, n] = co_await socket.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
  co_return n == 0 && ec == asio::error::eof;
}

}  // namespace corvanel::desktop::testing
