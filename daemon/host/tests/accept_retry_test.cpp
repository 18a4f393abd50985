#include <sys/resource.h>

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <sstream>

#include "daemon/host/tests/listener_fixture.hpp"

namespace corvanel::daemon {
namespace {

using namespace testing;

// With every descriptor in use, accepting fails; the loop must say so, wait
// and take the waiting client once descriptors are free again. (A program of
// its own: the sanitizers' runtime cannot check memory without descriptors,
// see the suppression beside it.)
TEST_F(LocalListen, NoFreeDescriptorsIsRetried) {
  testing::CapturedStderr err;
  start([this](LocalStream stream) -> asio::awaitable<Result<void>> {
    ++served;
    co_await asio::async_write(stream, asio::buffer("ok", 2), asio::use_awaitable);
    co_return Result<void>();
  });
  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  rlimit old{};
  ::getrlimit(RLIMIT_NOFILE, &old);
  int highest = ::dup(0);  // the lowest free number: every one below is taken
  ::close(highest);
  rlimit tight{static_cast<rlim_t>(highest), old.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto address = local_socket_address(socket_path());
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address->address), address->length), 0);
  bool logged = wait_until([&] { return err.so_far().find("Too many open files") != std::string::npos; });
  std::this_thread::sleep_for(250ms);  // a few more tries while nothing is free
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(logged);
  EXPECT_EQ(read_all(client), "ok");
  ::close(client);
  EXPECT_EQ(served.load(), 1);
  EXPECT_FALSE(ended());
  std::istringstream lines(err.text());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_EQ(line, "local listener cannot accept a connection (Too many open files); trying again");
  }
  EXPECT_GE(count, 1);
}

}  // namespace
}  // namespace corvanel::daemon
