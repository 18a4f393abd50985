// The system clock's sleeps and time limits, and the manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "base/clock.hpp"
#include "base/notify.hpp"
#include "base/task.hpp"
#include "base/tests/run_until_done.hpp"

namespace corvanel::base {
namespace {

using testing::run_until_done;
using namespace std::chrono_literals;

struct Fired {
  int who;
  Clock::duration at;
  friend bool operator==(const Fired&, const Fired&) = default;
};

TEST(ManualClock, RunsADayOfTimersInOrderInMilliseconds) {
  asio::io_context ctx;
  ManualClock clock;
  const auto start = clock.now();
  const auto wall_start = clock.wall_now();
  std::vector<Fired> fired;
  TaskSet tasks;
  // A ticker every 10 minutes, an hourly job and a one-off at 6 h 30 min.
  tasks.spawn(ctx.get_executor(), [](Clock& c, auto start, auto& fired) -> asio::awaitable<void> {
    for (;;) {
      co_await c.sleep_for(10min);
      fired.push_back({1, c.now() - start});
    }
  }(clock, start, fired));
  // The clock, start and list come as parameters, not captures: the lambda object dies at the end
  // of this statement, while parameters live in the coroutine's frame.
  tasks.spawn(ctx.get_executor(), [](Clock& c, auto start, auto& fired) -> asio::awaitable<void> {
    // Each deadline is stepped from start, not from the time of waking, so the job stays on whole
    // hours.
    for (auto next = start + 1h;; next += 1h) {
      co_await c.sleep_until(next);
      fired.push_back({2, c.now() - start});
    }
  }(clock, start, fired));
  tasks.spawn(ctx.get_executor(), [](Clock& c, auto start, auto& fired) -> asio::awaitable<void> {
    co_await c.sleep_for(6h + 30min);
    fired.push_back({3, c.now() - start});
  }(clock, start, fired));
  // Brings all three tasks to their first sleep; their timers have to be set before the clock
  // moves.
  ctx.poll();

  const auto real_start = std::chrono::steady_clock::now();
  // No poll follows, so the checks below expect advance() itself to run the woken tasks, including
  // the sleeps they set again on the way.
  clock.advance(24h);
  const auto real = std::chrono::steady_clock::now() - real_start;

  std::vector<Fired> expected;
  // At equal times the timer set first fires first: the hourly job and the
  // one-off were set at the start, the ticker's sleep only ten minutes before.
  for (auto t = 10min; t <= 24h; t += 10min) {
    // The day gives 169 entries: 144 ticks, 24 hourly runs and the one-off. At 1 h the hourly job
    // comes before the ticker; at 6 h 30 min the one-off does.
    if (t % 1h == 0min) expected.push_back({2, t});
    if (t == 6h + 30min) expected.push_back({3, t});
    expected.push_back({1, t});
  }
  EXPECT_EQ(fired.size(), expected.size());
  // Bounded by the shorter list, as the size check above does not stop the test.
  for (std::size_t i = 0; i < std::min(fired.size(), expected.size()); ++i) {
    ASSERT_TRUE(fired[i] == expected[i]) << i << ": " << fired[i].who << " at "
                                         << std::chrono::duration_cast<std::chrono::minutes>(fired[i].at).count();
  }
  EXPECT_EQ(clock.now() - start, 24h);
  EXPECT_EQ(clock.wall_now() - wall_start, 24h);
  EXPECT_LT(real, 5s);  // a guard against real sleeping, not a speed figure
  EXPECT_EQ(clock.sleepers(), 2u);  // the ticker and the hourly job wait on
}

TEST(ManualClock, SetWallMovesOnlyTheWallClock) {
  ManualClock clock;
  const auto mono = clock.now();
  const auto wall = std::chrono::system_clock::time_point(std::chrono::seconds(2000000000));
  clock.set_wall(wall);
  EXPECT_EQ(clock.wall_now(), wall);
  EXPECT_EQ(clock.now(), mono);
  // The wall clock moves on from the value just set.
  clock.advance(2s);
  EXPECT_EQ(clock.wall_now(), wall + 2s);
}

TEST(ManualClock, CancelledSleeperLeaves) {
  asio::io_context ctx;
  ManualClock clock;
  Task sleeper = spawn(ctx.get_executor(), [](Clock& c) -> asio::awaitable<void> { co_await c.sleep_for(1h); }(clock));
  ctx.poll();
  EXPECT_EQ(clock.sleepers(), 1u);
  // Dropping the old task only posts its cancellation; the sleeper leaves the clock when run()
  // delivers it.
  sleeper = Task();
  ctx.run();
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(Timeout, GivesTheValueOrNulloptAndCancelsTheWork) {
  asio::io_context ctx;
  ManualClock clock;
  Notify never;
  // The outer optional tells whether the task has ended, the inner one whether the work beat its
  // limit.
  std::optional<std::optional<int>> quick, slow;
  std::optional<bool> void_slow;
  TaskSet tasks;
  tasks.spawn(ctx.get_executor(), [](Clock& c, auto& out) -> asio::awaitable<void> {
    out.emplace(co_await timeout(c, 5s, [](Clock& c) -> asio::awaitable<int> {
      co_await c.sleep_for(1s);
      co_return 1;
    }(c)));
  }(clock, quick));
  tasks.spawn(ctx.get_executor(), [](Clock& c, Notify& never, auto& out) -> asio::awaitable<void> {
    out.emplace(co_await timeout(c, 5s, [](Notify& n) -> asio::awaitable<int> {
      co_await n.notified();
      co_return 2;
    }(never)));
  }(clock, never, slow));
  tasks.spawn(ctx.get_executor(), [](Clock& c, Notify& never, auto& out) -> asio::awaitable<void> {
    out = co_await timeout(c, 3s, never.notified());
  }(clock, never, void_slow));
  ctx.poll();
  // One step passes the 1 s sleep and the 3 s and 5 s limits; the quick work is due before its
  // limit and still gives 1.
  clock.advance(10s);
  ctx.poll();
  EXPECT_EQ(quick, std::optional<int>(1));
  ASSERT_TRUE(slow.has_value());
  EXPECT_EQ(*slow, std::nullopt);
  EXPECT_EQ(void_slow, false);
  // The timed-out waits were cancelled: a notification is now kept, not taken.
  never.notify_one();
  // The clock is not moved again, so the 1 s limit cannot end this wait; only the kept
  // notification can.
  EXPECT_TRUE(run_until_done(ctx, timeout(clock, 1s, never.notified())));
}

TEST(SystemClock, SleepsAndTimesOut) {
  asio::io_context ctx;
  SystemClock clock;
  Notify never;
  const auto start = clock.now();
  run_until_done(ctx, clock.sleep_for(20ms));
  // Only a lower bound, since a real sleep may overrun.
  EXPECT_GE(clock.now() - start, 20ms);
  EXPECT_FALSE(run_until_done(ctx, timeout(clock, 10ms, never.notified())));
}

}  // namespace
}  // namespace corvanel::base
