/*
 * Binds a real socket in a temporary home, runs the accept loop on two background threads, and
 * gives tests plain blocking clients to reach it from their own threads. A test passes its serving
 * function to start(), connects with connect_client() and collects the answer with read_all().
 * TearDown stops the context and joins the threads before the members they use are destroyed.
 */
#pragma once
// A listener on attach.sock in a temporary home, run on two threads, with a
// stand-in for the connection-serving code; and blocking clients.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "daemon/host/local_listener.hpp"
#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The caller owns the descriptor returned and must close it. The path must be one that
// local_socket_address accepts, since its result is used unchecked.
inline int connect_client(const std::filesystem::path& path) {
  auto address = local_socket_address(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Blocks until the peer closes the connection; a read error also ends it and keeps what came
// before.
inline std::string read_all(int fd) {
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// The condition is tested before the clock, so one that already holds succeeds whatever the limit.
// It runs on the calling thread, so state it shares with the listener threads needs to be atomic
// or locked.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class LocalListen : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ensure_home_folders(home.paths()).ok()); }

  // `before_accepting` may tamper with the listening socket first.
  void start(ServeLocal serve, const std::function<void(int)>& before_accepting = {}) {
    // The socket is listening before start() returns, so a client may connect at once and wait in
    // the queue until it is accepted.
    auto acceptor = bind_local_socket(io.get_executor(), socket_path());
    ASSERT_TRUE(acceptor.ok()) << acceptor.error().message;
    if (before_accepting) before_accepting(acceptor->native_handle());
    listener = base::spawn(io.get_executor(),
                           local_listen(std::move(*acceptor), std::make_shared<const ServeLocal>(std::move(serve)), clock));
    // With two threads, handlers of different connections can run at the same time, so a serving
    // function must guard what it shares.
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }

  bool ended() const { return listener.done(); }

  void TearDown() override {
    listener = base::Task();
    work.reset();
    // stop() makes run() return even with connections still pending; without it the joins could
    // wait for ever.
    io.stop();
    for (auto& thread : threads) thread.join();
  }

  std::filesystem::path socket_path() const { return home.file("attach.sock"); }

  TempHome home;
  asio::io_context io;
  // Keeps run() from returning while there is nothing to do.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  base::SystemClock clock;
  base::Task listener;
  std::atomic<int> served{0};
};

}  // namespace corvanel::daemon::testing
