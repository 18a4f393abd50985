// The link against the real corvaneld on a temporary home with a tmux
// server of its own: it follows the daemon, ends when the daemon stops,
// fails while nothing answers, and gets through again once the daemon is
// back.
#include <gtest/gtest.h>

#include <csignal>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/blocking.hpp"
#include "base/clock.hpp"
#include "base/task.hpp"
#include "corvanel/version.hpp"
#include "device/daemon_link.hpp"
#include "net/tests/session_fixture.hpp"
#include "tests/support/daemon_process.hpp"

namespace corvanel::device {
namespace {

namespace asio = boost::asio;
using daemon::testing::DaemonHome;
using daemon::testing::file_contains;
using daemon::testing::Process;
using namespace std::chrono_literals;

constexpr const char* kRunning = "corvaneld running; public key ";

// Starts `corvaneld run` and waits, on the blocking pool, until it says it runs.
asio::awaitable<std::unique_ptr<Process>> start_daemon(const DaemonHome& home, const std::string& name) {
  auto start = [&home, name] {
    auto daemon = home.start(name, {"run"});
    EXPECT_TRUE(file_contains(home.output(name + ".err"), kRunning, 60s)) << name;
    return daemon;
  };
  co_return co_await base::run_blocking(std::move(start));
}

asio::awaitable<std::optional<int>> stop_daemon(std::unique_ptr<Process>& daemon) {
  daemon->signal(SIGTERM);
  auto wait = [&daemon] { return daemon->wait(60s); };
  co_return co_await base::run_blocking(std::move(wait));
}

// Waits, within a generous limit, until the link has published the daemon's status.
asio::awaitable<bool> wait_known(base::WatchReceiver<Seen>& watcher, base::Clock& clock) {
  auto known = [](base::WatchReceiver<Seen>& w) -> asio::awaitable<bool> {
    for (;;) {
      Seen now = w.borrow();
      if (auto* local = std::get_if<Local>(&now.local)) co_return local->version == kVersion;
      if (!co_await w.changed()) co_return false;
    }
  };
  auto in_time = co_await base::timeout(clock, 60s, known(watcher));
  co_return in_time.value_or(false);
}

asio::awaitable<void> run_link(std::filesystem::path home, base::WatchSender<Seen>& seen, base::Clock& clock,
                               std::optional<bool>& result) {
  result = co_await daemon_link(std::move(home), seen, clock, 1);
}

TEST(DaemonBinaryLink, TheLinkFollowsADaemonStoppedAndStartedUnderIt) {
  DaemonHome home;
  asio::io_context io;
  base::SystemClock clock;
  auto [sender, watcher] = base::make_watch(Seen{});
  net::testing::run(io, [&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    // Before the daemon ever ran there is neither socket nor key.
    EXPECT_FALSE(co_await daemon_link(home.home(), sender, clock, 1));

    auto daemon = co_await start_daemon(home, "first");
    std::optional<bool> first;
    auto link = base::spawn(executor, run_link(home.home(), sender, clock, first));
    EXPECT_TRUE(co_await wait_known(watcher, clock));
    EXPECT_TRUE(watcher.borrow().attention.empty());

    EXPECT_EQ(co_await stop_daemon(daemon), 0);
    co_await link.join();
    EXPECT_EQ(first, true);
    // What the watch does after every link.
    sender.send(Seen{});
    EXPECT_FALSE(co_await daemon_link(home.home(), sender, clock, 1));
    EXPECT_EQ(watcher.borrow(), Seen{});

    daemon = co_await start_daemon(home, "second");
    std::optional<bool> second;
    link = base::spawn(executor, run_link(home.home(), sender, clock, second));
    EXPECT_TRUE(co_await wait_known(watcher, clock));
    EXPECT_EQ(co_await stop_daemon(daemon), 0);
    co_await link.join();
    EXPECT_EQ(second, true);
    // Two daemon starts and stops, each allowed a minute on a loaded machine.
  }, std::chrono::seconds(300));
}

}  // namespace
}  // namespace corvanel::device
