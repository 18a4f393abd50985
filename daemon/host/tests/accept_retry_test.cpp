#include <sys/resource.h>

#include <poll.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <sstream>

#include "daemon/host/accept_failures.hpp"
#include "daemon/host/tests/listener_fixture.hpp"

namespace corvanel::daemon {
namespace {

using namespace testing;

// Takes every free descriptor number away from the process until the guard
// goes: the lowest free one becomes the limit.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    int highest = ::dup(0);  // the lowest free number: every one below is taken
    ::close(highest);
    rlimit tight{static_cast<rlim_t>(highest), old_.rlim_max};
    ok_ = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  ~NoFreeDescriptors() { lift(); }
  void lift() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  bool ok_ = false;
};

void connect_to(int client, const std::filesystem::path& path) {
  auto address = local_socket_address(path);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address->address), address->length), 0);
}

// Answers "ok" to a client once it has sent a byte, and says it was heard.
ServeLocal answer_once_heard(std::atomic<int>& served, std::atomic<int>& started) {
  return [&served, &started](LocalStream stream, base::SilentQueue::Place& place) -> asio::awaitable<Result<void>> {
    ++started;
    char byte = 0;
    auto [code, n] = co_await asio::async_read(stream, asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
    if (n != 1) co_return Result<void>();
    place.heard();
    ++served;
    co_await asio::async_write(stream, asio::buffer("ok", 2), asio::use_awaitable);
    co_return Result<void>();
  };
}

// With every descriptor in use, the oldest connection that has not spoken
// is dropped for the new one, which is served at once; one that spoke is
// never dropped for it. (A program of its own: the sanitizers' runtime cannot
// check memory without descriptors, see the suppression beside it.)
TEST_F(LocalListen, OutOfDescriptorsTheOldestSilentConnectionGivesWay) {
  testing::CapturedStderr err;
  std::atomic<int> started{0};
  start(answer_once_heard(served, started));
  int spoke = connect_client(socket_path());
  ASSERT_EQ(::write(spoke, "x", 1), 1);
  char answer[2] = {};
  ASSERT_EQ(::read(spoke, answer, 2), 2);
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(connect_client(socket_path()));
  int newest = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Every silent one accepted, so the new one is the one that finds no descriptor.
  ASSERT_TRUE(wait_until([&] { return started == 4; }));
  {
    NoFreeDescriptors squeezed;
    ASSERT_TRUE(squeezed.ok());
    connect_to(newest, socket_path());
    ASSERT_EQ(::send(newest, "x", 1, MSG_NOSIGNAL), 1);
    char reply[2] = {};
    ASSERT_EQ(::read(newest, reply, 2), 2);
    EXPECT_EQ(std::string(reply, 2), "ok");
  }
  EXPECT_EQ(read_all(silent[0]), "") << "the oldest silent one was closed";
  // Another thread of the process may take the descriptor that came free
  // before the listener does, and then the next oldest gives way too; the
  // newest silent one is kept either way.
  pollfd p{silent[2], POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the newest silent one is kept";
  for (int fd : silent) ::close(fd);
  ::close(spoke);
  ::close(newest);
  EXPECT_FALSE(ended());
  EXPECT_NE(err.text().find("Too many open files"), std::string::npos) << err.text();
}

// With no silent connection to drop, a spare descriptor takes the new
// connection and closes it at once, rather than leaving it in the backlog
// until descriptors come free; the failures are told once per interval.
TEST_F(LocalListen, OutOfDescriptorsWithNoneSilentTheNewOneIsClosedAtOnce) {
  testing::CapturedStderr err;
  std::atomic<int> started{0};
  start(answer_once_heard(served, started));
  int first = connect_client(socket_path());
  ASSERT_EQ(::write(first, "x", 1), 1);
  ASSERT_TRUE(wait_until([&] { return served == 1; }));
  auto began = std::chrono::steady_clock::now();
  std::vector<int> clients;
  for (int i = 0; i < 20; ++i) clients.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  {
    NoFreeDescriptors squeezed;
    ASSERT_TRUE(squeezed.ok());
    for (int client : clients) {
      connect_to(client, socket_path());
      EXPECT_EQ(read_all(client), "") << "closed at once";
    }
  }
  // Once descriptors are free again a client is served (a failure seen
  // just before may still close the first one to come).
  bool answered = wait_until([&] {
    int later = connect_client(socket_path());
    // A connection closed at once must fail the send, not end the test with SIGPIPE.
    bool ok = ::send(later, "x", 1, MSG_NOSIGNAL) == 1 && read_all(later) == "ok";
    ::close(later);
    return ok;
  });
  EXPECT_TRUE(answered) << err.text();
  for (int fd : clients) ::close(fd);
  ::close(first);
  EXPECT_EQ(served.load(), 2);
  EXPECT_FALSE(ended());
  // One line for the first failure; the others wait for the interval, which
  // a loaded machine may pass, and then come with their count.
  auto elapsed = std::chrono::steady_clock::now() - began;
  std::istringstream lines(err.text());
  std::vector<std::string> written;
  for (std::string line; std::getline(lines, line);) written.push_back(line);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written[0], "local listener cannot accept a connection (Too many open files); trying again");
  for (std::size_t i = 1; i < written.size(); ++i) {
    EXPECT_TRUE(written[i].starts_with("local listener cannot accept a connection (Too many open files); trying again (and ") ||
                written[i].starts_with("local listener accepts connections again ("))
        << written[i];
  }
  EXPECT_LE(written.size(), static_cast<std::size_t>(1 + elapsed / AcceptFailures::kInterval)) << err.text();
}

}  // namespace
}  // namespace corvanel::daemon
