// The daemon watch: the waits between links on a manual clock, and the
// watch over the real corvaneld stopped and started under it.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "base/blocking.hpp"
#include "base/clock.hpp"
#include "base/task.hpp"
#include "corvanel/version.hpp"
#include "desktop/src/daemon/daemon_watch.hpp"
#include "net/tests/session_fixture.hpp"
#include "tests/support/daemon_process.hpp"

namespace corvanel::desktop {
namespace {

namespace asio = boost::asio;
using daemon::testing::DaemonHome;
using daemon::testing::file_contains;
using daemon::testing::Process;
using device::Seen;
using namespace std::chrono_literals;

// What a link that came up leaves while it lasts.
Seen running() { return Seen{{{"t1", "one"}}, device::Local{"9.9.9", {}, {}, device::Awake::off, false}}; }

asio::awaitable<void> run_to_end(DaemonLink link, base::WatchSender<Seen> seen, base::Clock& clock, bool& ended) {
  co_await daemon_watch_loop(std::move(link), std::move(seen), clock);
  ended = true;
}

TEST(DaemonWatch, WaitsGrowFromOneSecondToFifteenAndStartAgainOnlyAfterALinkCameUp) {
  struct Case {
    std::vector<bool> came_up;  // what each link ends with, in turn
    std::vector<int> gaps;      // seconds from each attempt to the next
  };
  for (const Case& c : {
           Case{{false, false, false, false, false, false, false, false}, {1, 2, 4, 8, 15, 15, 15}},
           Case{{true, false, false, false}, {1, 2, 4}},
           Case{{false, false, false, true, false, false}, {1, 2, 4, 1, 2}},
           Case{{false, false, false, false, false, false, true, false, true, true}, {1, 2, 4, 8, 15, 15, 1, 2, 1}},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.came_up));
    asio::io_context io;
    base::ManualClock clock;
    // Something else first, so that the empty value at the start is a change.
    auto [sender, receiver] = base::make_watch(running());
    std::optional<base::WatchReceiver<Seen>> reader(std::move(receiver));
    std::vector<base::Clock::time_point> attempts;
    DaemonLink link = [&](base::WatchSender<Seen>& seen, std::uint64_t number) -> asio::awaitable<bool> {
      // Every link starts from the empty value, under a number of its own.
      EXPECT_EQ(seen.borrow(), Seen{});
      EXPECT_EQ(number, attempts.size() + 1);
      bool up = c.came_up[attempts.size()];
      attempts.push_back(clock.now());
      if (up) {
        Seen linked = running();
        linked.link = number;
        EXPECT_TRUE(device::publish_seen(seen, std::move(linked)));
      }
      // Nobody reads any more once the script is through: the loop ends.
      if (attempts.size() == c.came_up.size()) reader.reset();
      co_return up;
    };
    bool ended = false;
    auto watch = base::spawn(io.get_executor(), run_to_end(std::move(link), std::move(sender), clock, ended));
    io.poll();
    for (int second = 0; second < 200 && !ended; ++second) {
      // Between links the daemon counts as not running.
      if (reader) {
        EXPECT_EQ(reader->borrow(), Seen{});
      }
      clock.advance(1s);
      io.restart();
      io.poll();
    }
    ASSERT_TRUE(ended);
    ASSERT_EQ(attempts.size(), c.came_up.size());
    std::vector<int> gaps;
    for (std::size_t i = 1; i < attempts.size(); ++i) {
      gaps.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(attempts[i] - attempts[i - 1]).count()));
    }
    EXPECT_EQ(gaps, c.gaps);
  }
}

asio::awaitable<std::unique_ptr<Process>> start_daemon(const DaemonHome& home, const std::string& name) {
  auto start = [&home, name] {
    auto daemon = home.start(name, {"run"});
    EXPECT_TRUE(file_contains(home.output(name + ".err"), "corvaneld running; public key ", 60s)) << name;
    return daemon;
  };
  co_return co_await base::run_blocking(std::move(start));
}

asio::awaitable<void> stop_daemon(std::unique_ptr<Process>& daemon) {
  daemon->signal(SIGTERM);
  auto wait = [&daemon] { return daemon->wait(60s); };
  EXPECT_EQ(co_await base::run_blocking(std::move(wait)), 0);
}

// Waits until the watch publishes a value that `wanted` accepts; false when
// it did not within the limit.
template <class Wanted>
asio::awaitable<bool> wait_until(base::WatchReceiver<Seen>& reader, base::Clock& clock, Wanted wanted,
                                 base::Clock::duration limit) {
  auto seen = [&]() -> asio::awaitable<bool> {
    for (;;) {
      if (wanted(reader.borrow())) co_return true;
      if (!co_await reader.changed()) co_return false;
    }
  };
  std::optional<bool> in_time = co_await base::timeout(clock, limit, seen());
  co_return in_time.value_or(false);
}

bool runs_this_version(const Seen& seen) {
  auto* local = std::get_if<device::Local>(&seen.local);
  return local != nullptr && local->version == kVersion;
}

TEST(DaemonWatch, TheRealDaemonIsSeenRunningNotRunningAtOnceWhenItStopsAndRunningWhenItIsBack) {
  DaemonHome home;
  auto [sender, receiver] = base::make_watch(Seen{});
  std::optional<base::WatchReceiver<Seen>> reader(std::move(receiver));
  std::thread watch(start_daemon_watch, home.home(), std::move(sender));
  asio::io_context io;
  base::SystemClock clock;
  net::testing::run(io, [&]() -> asio::awaitable<void> {
    // No daemon yet: the first attempts fail and nothing says it runs.
    EXPECT_EQ(reader->borrow(), Seen{});
    auto daemon = co_await start_daemon(home, "first");
    // Attempts come at most 15 s apart after a run of failures.
    EXPECT_TRUE(co_await wait_until(*reader, clock, runs_this_version, 90s));

    co_await stop_daemon(daemon);
    auto stopped = clock.now();
    EXPECT_TRUE(co_await wait_until(*reader, clock, [](const Seen& s) { return s == Seen{}; }, 60s));
    // At once, not after the next attempt a second later.
    EXPECT_LT(clock.now() - stopped, 1s);

    daemon = co_await start_daemon(home, "second");
    EXPECT_TRUE(co_await wait_until(*reader, clock, runs_this_version, 60s));
    co_await stop_daemon(daemon);
    EXPECT_TRUE(co_await wait_until(*reader, clock, [](const Seen& s) { return s == Seen{}; }, 60s));
  }, std::chrono::seconds(400));
  // With its last reader gone the watch ends after its current wait.
  reader.reset();
  watch.join();
}

}  // namespace
}  // namespace corvanel::desktop
