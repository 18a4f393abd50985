// start_daemon_and_wait against a Seen watch that the start job itself
// moves, as the daemon watch would: each way the wait ends, and the guard
// that outlives a start that overran the budget.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "base/tests/run_until_done.hpp"
#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/daemon/daemon_watch.hpp"
#include "desktop/src/enable/start_wait.hpp"

namespace corvanel::desktop {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using daemon::testing::read_file;
using daemon::testing::ScopedEnv;
using daemon::testing::TempHome;
using daemon::testing::write_file;
using device::Local;
using device::LocalAbsent;
using device::LocalUnreadable;
using device::Seen;

Seen seen_of(device::LocalStatus local) { return Seen{{}, std::move(local)}; }

Seen linked(bool connected, std::string error = "") {
  Local local{.version = "0.1.4"};
  local.relay = device::Relay{.configured = true, .connected = connected, .error = std::move(error)};
  return seen_of(local);
}

void append(const fs::path& path, const std::string& text) { write_file(path, read_file(path) + text); }

class StartWait : public ::testing::Test {
 protected:
  StartWait() {
    fs::create_directories(home.paths().home / "logs");
    write_file(log(), "an older line\n");
  }
  fs::path log() const { return home.file("logs/corvaneld.log"); }
  // The failure, or nothing on success.
  std::optional<SetupError> wait(base::WatchReceiver<Seen> seen, StartServiceJob job,
                                 StartBudget budget = {.whole = 1500ms, .old_gone = 500ms}) {
    auto guard = one.take();
    EXPECT_TRUE(guard);
    auto result = base::testing::run_until_done(
        io, start_daemon_and_wait(std::move(seen), home.paths(), std::move(job), std::move(*guard), clock, budget));
    if (result) return std::nullopt;
    return std::move(result).error();
  }
  SetupError start_error(std::string why) const { return SetupError{SetupError::Start{std::move(why), log().string()}}; }

  boost::asio::io_context io;
  TempHome home;
  ScopedEnv lang{"CORVANEL_LANG", "en"};
  OneAtATime one;
  base::SystemClock clock;
};

TEST_F(StartWait, EachWayTheWaitEnds) {
  using Moves = std::vector<Seen>;
  struct Case {
    std::string name;
    Seen before;
    // What the watch shows while the job runs, in order, and then once the
    // watch's readers have seen those (as the daemon watch links again
    // only some time after the old daemon went).
    Moves moves;
    Moves later;
    std::optional<std::string> new_log_line;
    std::optional<SetupError> expected;
  };
  const std::vector<Case> cases = {
      {"connected", seen_of(LocalAbsent{}), {linked(false), linked(true)}, {}, std::nullopt, std::nullopt},
      {"never seen, a new log line", seen_of(LocalAbsent{}), {}, {}, "cannot bind attach.sock: Address in use",
       start_error("cannot bind attach.sock: Address in use")},
      // The older line predates the start and is not the reason.
      {"never seen, nothing new in the log", seen_of(LocalAbsent{}), {}, {}, std::nullopt,
       start_error("The service did not start.")},
      {"unreadable status", seen_of(LocalAbsent{}), {seen_of(LocalUnreadable{})}, {}, std::nullopt,
       start_error("The service did not start.")},
      {"relay with its error", seen_of(LocalAbsent{}), {linked(false, "the relay refused the token")}, {}, std::nullopt,
       SetupError{SetupError::Relay{"the relay refused the token"}}},
      {"relay without a text", seen_of(LocalAbsent{}), {linked(false)}, {}, std::nullopt,
       SetupError{SetupError::Relay{"The relay has not answered yet."}}},
      // The old daemon's connected status is stale until it was seen gone.
      {"an old daemon that does not go", linked(true), {}, {}, std::nullopt, start_error("The service did not start.")},
      {"an old daemon that goes", linked(true), {seen_of(LocalAbsent{})}, {linked(true)}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = base::make_watch(c.before);
    auto job = [&, sender = &sender]() -> Result<void, SetupError> {
      if (c.new_log_line) append(log(), *c.new_log_line + "\n\n");
      for (const Seen& move : c.moves) sender->send(move);
      // Queued behind the wake-ups those sends posted to the readers.
      boost::asio::post(io, [sender, later = c.later] {
        for (const Seen& move : later) sender->send(move);
      });
      return {};
    };
    EXPECT_EQ(wait(receiver, job), c.expected);
    EXPECT_TRUE(one.take());
  }
}

TEST_F(StartWait, AFailedOrBrokenStartIsTheAnswer) {
  auto [sender, receiver] = base::make_watch(seen_of(LocalAbsent{}));
  const SetupError own{SetupError::Start{"systemctl could not start corvaneld: no bus", log().string()}};
  EXPECT_EQ(wait(receiver, [&] { return Result<void, SetupError>(own); }), own);
  auto broken = [&]() -> Result<void, SetupError> { throw std::runtime_error("the pool job broke"); };
  EXPECT_EQ(wait(receiver, broken), start_error("the pool job broke"));
}

TEST_F(StartWait, AStartThatOverrunsTheBudgetKeepsTheGuardUntilItEnds) {
  auto [sender, receiver] = base::make_watch(seen_of(LocalAbsent{}));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto hanging = [&, released]() -> Result<void, SetupError> {
    append(log(), "waiting for the session bus\n");
    released.wait();
    return {};
  };
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(wait(receiver, hanging), start_error("waiting for the session bus"));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  // The start still runs: a second set-up is refused.
  EXPECT_FALSE(one.take());
  release.set_value();
  const auto end = std::chrono::steady_clock::now() + 30s;
  std::optional<OneAtATime::Guard> later;
  while (!(later = one.take()) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(later);
}

asio::awaitable<void> keep(std::optional<Result<void, SetupError>>& outcome,
                           asio::awaitable<Result<void, SetupError>> work) {
  outcome = co_await std::move(work);
}

// A restart under the daemon watch as the app runs it: the watch on a
// runtime of its own, the wait on the shell's. The watch holds "no daemon"
// for the one second between the old daemon's link and the new one's only;
// a shell runtime that had no turn in that second never sees it, and only
// the new link's number tells the wait that the old daemon went.
TEST_F(StartWait, ARestartWhoseGapTheWaitNeverSawIsKnownByTheNewLinksNumber) {
  base::ManualClock manual;
  // Ends the link of the daemon running now, as the service restart does.
  auto [restart, restarted] = base::make_watch(0);
  std::vector<std::uint64_t> links;
  DaemonLink link = [&, restarted = &restarted](base::WatchSender<Seen>& seen,
                                                std::uint64_t number) -> asio::awaitable<bool> {
    links.push_back(number);
    Seen up = linked(true);
    up.link = number;
    device::publish_seen(seen, std::move(up));
    co_await restarted->changed();
    co_return true;
  };
  auto [sender, receiver] = base::make_watch(Seen{});
  asio::io_context watch_runtime;
  asio::co_spawn(watch_runtime, daemon_watch_loop(std::move(link), std::move(sender), manual), asio::detached);
  watch_runtime.poll();
  ASSERT_EQ(receiver.borrow().link, 1u);

  std::promise<void> running;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  StartServiceJob job = [&running, released]() -> Result<void, SetupError> {
    running.set_value();
    released.wait();
    return {};
  };
  std::optional<Result<void, SetupError>> outcome;
  auto guard = one.take();
  ASSERT_TRUE(guard);
  auto waiting = base::spawn(io.get_executor(),
                             keep(outcome, start_daemon_and_wait(receiver, home.paths(), job, std::move(*guard), manual)));
  io.poll();
  running.get_future().wait();

  // The restart, with the shell's runtime given no turn.
  restart.send(1);
  watch_runtime.poll();
  EXPECT_EQ(receiver.borrow(), Seen{});
  manual.advance(1s);
  ASSERT_EQ(links, (std::vector<std::uint64_t>{1, 2}));
  ASSERT_EQ(receiver.borrow().link, 2u);

  release.set_value();
  for (int step = 0; step < 300 && !outcome; ++step) {
    io.restart();
    io.run_for(5ms);
    manual.advance(100ms);
  }
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome) << setup_error_text(outcome->error());
}

}  // namespace
}  // namespace corvanel::desktop
