/*
 * Runs the local listener over real sockets and checks parallel serving, the refusal of other
 * users, the exact lines it logs, and how it ends when binding or accepting fails. Each test
 * supplies its own serving function, which counts calls or writes a short answer. Where log lines
 * matter, standard error is captured before the listener starts, and the test waits for a sign
 * that the line is out before it compares the text.
 */
#include "daemon/host/local_listener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "daemon/host/tests/listener_fixture.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::connect_client;
using testing::LocalListen;
using testing::read_all;
using testing::TempHome;
using testing::wait_until;

// The stand-in answers "ok" once the given number of connections are being
// served at the same time, so it only finishes when they run in parallel.
ServeLocal answer_when_together(std::atomic<int>& active, int together) {
  // `active` is captured by reference and must outlive the connections. It is never lowered, so a
  // connection that answers early does not hold back those still waiting for the count.
  return [&active, together](LocalStream stream, base::SilentQueue::Place&) -> asio::awaitable<Result<void>> {
    ++active;
    asio::steady_timer tick(stream.get_executor());
    for (int i = 0; i < 2000 && active.load() < together; ++i) {
      tick.expires_after(5ms);
      // Waiting on a timer gives the thread back to the context; a blocking sleep would let only
      // two connections in at once, one for each thread, and ten could never meet.
      co_await tick.async_wait(asio::use_awaitable);
    }
    co_await asio::async_write(stream, asio::buffer("ok", 2), asio::use_awaitable);
    co_return Result<void>();
  };
}

TEST_F(LocalListen, TenClientsAtOnceAreServedInParallel) {
  std::atomic<int> active{0};
  start(answer_when_together(active, 10));
  // Sized beforehand so that each client thread writes only its own element and the vector never
  // moves.
  std::vector<std::string> answers(10);
  std::vector<std::thread> clients;
  for (int i = 0; i < 10; ++i) {
    clients.emplace_back([&, i] {
      int fd = connect_client(socket_path());
      // The answer then stays empty and fails the comparison below, so no assertion is needed on
      // this thread.
      if (fd < 0) return;
      answers[i] = read_all(fd);
      ::close(fd);
    });
  }
  for (auto& client : clients) client.join();
  for (const auto& answer : answers) EXPECT_EQ(answer, "ok");
}

TEST_F(LocalListen, WhatIsLoggedWhenServingEnds) {
  struct Case {
    std::optional<std::string> error;
    std::string logged;
  };
  // Success and a peer that leaves before the handshake are silent; another error gives one line
  // with a prefix and a newline.
  const Case cases[] = {
      {std::nullopt, ""},
      {"the connection was closed before the handshake", ""},
      {"noise: decryption failed", "local connection failed: noise: decryption failed\n"},
  };
  for (const auto& c : cases) {
    // Each case has its own home and context instead of the fixture's, because the draining step
    // below relies on a single thread running the context.
    TempHome case_home;
    testing::CapturedStderr err;
    std::atomic<int> ran{0};
    asio::io_context case_io;
    ASSERT_TRUE(ensure_home_folders(case_home.paths()).ok());
    auto path = case_home.file("attach.sock");
    ServeLocal serve = [&ran, error = c.error](LocalStream, base::SilentQueue::Place&) -> asio::awaitable<Result<void>> {
      ++ran;
      if (error) co_return fail(*error);
      co_return Result<void>();
    };
    base::SystemClock clock;
    auto listener = start_local_listener(case_io.get_executor(), path, serve, clock);
    ASSERT_TRUE(listener.ok());
    std::thread runner([&] { case_io.run_for(2s); });
    int fd = connect_client(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(wait_until([&] { return ran.load() == 1; }));
    // One thread runs the context: once a job posted now has run, the serving
    // task has finished what it was doing, its log line included.
    std::promise<void> drained;
    asio::post(case_io, [&] { drained.set_value(); });
    drained.get_future().wait();
    // The listener is still waiting for clients, so the context is stopped by hand, and the thread
    // joined before the objects it uses go away.
    case_io.stop();
    runner.join();
    EXPECT_EQ(err.text(), c.logged) << c.error.value_or("<success>");
  }
}

TEST_F(LocalListen, ConnectionFromAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as nobody";
  if (!std::filesystem::exists("/usr/bin/setpriv") || !std::filesystem::exists("/usr/bin/python3")) {
    GTEST_SKIP() << "needs setpriv and python3";
  }
  testing::CapturedStderr err;
  start([this](LocalStream stream, base::SilentQueue::Place&) -> asio::awaitable<Result<void>> {
    ++served;
    co_await asio::async_write(stream, asio::buffer("served", 6), asio::use_awaitable);
    co_return Result<void>();
  });
  // Open the way on purpose, so that only the credential check stands
  // between the other user and the daemon.
  ::chmod(home.root().c_str(), 0711);
  ::chmod(home.paths().home.c_str(), 0711);
  ::chmod(socket_path().c_str(), 0666);
  // A refused client may see either a plain end of stream or an error such as a reset, depending
  // on timing; both print "got:". Had it been served, the output would be "got:served".
  std::string script =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX)\n"
      "s.connect(sys.argv[1])\n"
      "try:\n"
      "  s.sendall(b'hello')\n"
      "  got=s.recv(16)\n"
      "except OSError:\n"
      "  got=b''\n"
      "sys.stdout.write('got:'+got.decode())\n";
  // The script stands in double quotes for the shell, so it may use only single quotes itself.
  // Clearing the groups as well leaves the client no rights from root's groups.
  std::string command = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c \"" +
                        script + "\" '" + socket_path().string() + "'";
  FILE* client = ::popen(command.c_str(), "r");
  ASSERT_NE(client, nullptr);
  char output[64] = {};
  std::size_t got = std::fread(output, 1, sizeof output - 1, client);
  // Exit status 0 shows that the client ran and did connect, so the bare "got:" is not the result
  // of a blocked path.
  EXPECT_EQ(::pclose(client), 0);
  EXPECT_EQ(std::string(output, got), "got:");
  // The client can be gone before a listener thread has written the line, so wait for output
  // before ending the capture.
  ASSERT_TRUE(wait_until([&] { return !err.so_far().empty(); }));
  EXPECT_EQ(err.text(), "local connection failed: another user's process\n");
  // The serving function must not even have been called, not merely have failed to answer.
  EXPECT_EQ(served.load(), 0);

  // The daemon's own user is still served.
  int fd = connect_client(socket_path());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_all(fd), "served");
  ::close(fd);
}

TEST_F(LocalListen, BindErrorReleasesTheServer) {
  // `watch` does not keep the value alive, so it tells when the last copy of the serving function
  // is gone. The value is moved into the lambda because a pointer left here would hold it.
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  ServeLocal serve = [held = std::move(held)](LocalStream, base::SilentQueue::Place&) -> asio::awaitable<Result<void>> {
    co_return Result<void>();
  };
  // A name of 120 bytes is over the address limit by itself, wherever the home lies, so binding
  // fails.
  auto listener = start_local_listener(io.get_executor(), home.file(std::string(120, 'x')), std::move(serve), clock);
  ASSERT_FALSE(listener.ok());
  EXPECT_EQ(listener.error().message, "path must be shorter than SUN_LEN");
  // Checked while the failed result is still in scope: the error must not keep the serving
  // function alive.
  EXPECT_TRUE(watch.expired());
}

TEST_F(LocalListen, OtherAcceptErrorsEndTheLoopWithALine) {
  testing::CapturedStderr err;
  // Put a file where the listening socket was: accepting fails with ENOTSOCK.
  start([](LocalStream, base::SilentQueue::Place&) -> asio::awaitable<Result<void>> { co_return Result<void>(); },
        [](int listening) {
          // dup2 swaps what the descriptor number refers to, so the acceptor keeps its number but
          // now holds /dev/null. This happens before the accept loop is spawned, so its first
          // accept already fails.
          int not_a_socket = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
          ::dup2(not_a_socket, listening);
          ::close(not_a_socket);
        });
  // The text is read once, right after the task ends, so the loop has to write its line before it
  // counts as done.
  ASSERT_TRUE(wait_until([&] { return ended(); }));
  EXPECT_EQ(err.text(), "local listener stopped: Socket operation on non-socket\n");
}

}  // namespace
}  // namespace corvanel::daemon
