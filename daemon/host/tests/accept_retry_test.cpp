#include <sys/resource.h>

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <sstream>

#include "daemon/host/accept_failures.hpp"
#include "daemon/host/tests/listener_fixture.hpp"

namespace corvanel::daemon {
namespace {

using namespace testing;

// With every descriptor in use, accepting fails; the loop must say so once,
// not at every try, wait and take the waiting client once descriptors are
// free again. (A program of its own: the sanitizers' runtime cannot check
// memory without descriptors, see the suppression beside it.)
TEST_F(LocalListen, NoFreeDescriptorsIsRetried) {
  testing::CapturedStderr err;
  start([this](LocalStream stream) -> asio::awaitable<Result<void>> {
    ++served;
    co_await asio::async_write(stream, asio::buffer("ok", 2), asio::use_awaitable);
    co_return Result<void>();
  });
  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto began = std::chrono::steady_clock::now();
  rlimit old{};
  ::getrlimit(RLIMIT_NOFILE, &old);
  int highest = ::dup(0);  // the lowest free number: every one below is taken
  ::close(highest);
  rlimit tight{static_cast<rlim_t>(highest), old.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto address = local_socket_address(socket_path());
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address->address), address->length), 0);
  bool logged = wait_until([&] { return err.so_far().find("Too many open files") != std::string::npos; });
  std::this_thread::sleep_for(350ms);  // a few more tries while nothing is free
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(logged);
  EXPECT_EQ(read_all(client), "ok");
  ::close(client);
  EXPECT_EQ(served.load(), 1);
  EXPECT_FALSE(ended());
  // One line for the first try; the others wait for the interval, which a
  // loaded machine may pass, and then come with their count.
  auto elapsed = std::chrono::steady_clock::now() - began;
  std::istringstream lines(err.text());
  std::vector<std::string> written;
  for (std::string line; std::getline(lines, line);) written.push_back(line);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written[0], "local listener cannot accept a connection (Too many open files); trying again");
  for (std::size_t i = 1; i < written.size(); ++i) {
    EXPECT_TRUE(written[i].starts_with("local listener cannot accept a connection (Too many open files; ") ||
                written[i].starts_with("local listener accepts connections again ("))
        << written[i];
  }
  EXPECT_LE(written.size(), static_cast<std::size_t>(1 + elapsed / AcceptFailures::kInterval)) << err.text();
}

}  // namespace
}  // namespace corvanel::daemon
