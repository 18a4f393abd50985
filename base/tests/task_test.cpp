// Tasks, task sets and races.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/blocking.hpp"
#include "base/channel.hpp"
#include "base/notify.hpp"
#include "base/task.hpp"
#include "base/tests/run_until_done.hpp"

namespace corvanel::base {
namespace {

using testing::run_until_done;
using namespace std::chrono_literals;

// Sets a flag when the coroutine frame holding it is destroyed.
struct EndMark {
  std::shared_ptr<std::atomic<bool>> flag;
  ~EndMark() { *flag = true; }
};

// `never` is held by reference and must outlive the frame. The mark exists only once the body has
// started, so a test lets the coroutine run up to its wait before it expects the flag.
asio::awaitable<void> wait_forever(std::shared_ptr<std::atomic<bool>> ended, Notify& never) {
  EndMark mark{std::move(ended)};
  co_await never.notified();
}

TEST(Task, DroppingCancelsAtTheNextSuspension) {
  asio::io_context ctx;
  Notify never;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  Task task = spawn(ctx.get_executor(), wait_forever(ended, never));
  // Runs what is ready without blocking, which brings the coroutine to its wait. The drop below
  // only requests the cancellation; the frame unwinds inside run().
  ctx.poll();
  EXPECT_FALSE(task.done());
  task = Task();
  ctx.run();
  EXPECT_TRUE(*ended);
}

TEST(Task, DetachedTaskRunsOn) {
  asio::io_context ctx;
  auto [tx, rx] = make_channel<int>();
  {
    // The sender is a parameter because parameters are copied into the coroutine frame. A capture
    // would stay in the lambda object, which is gone at the end of this statement.
    Task task = spawn(ctx.get_executor(), [](Sender<int> tx) -> asio::awaitable<void> {
      asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
      co_await t.async_wait(asio::use_awaitable);
      tx.send(7);
    }(tx));
    // Without this, leaving the block would drop the task and cancel its timer wait, and 7 would
    // never be sent.
    task.detach();
  }
  EXPECT_EQ(run_until_done(ctx, rx.recv()), 7);
}

TEST(Task, JoinWaitsForTheEnd) {
  asio::io_context ctx;
  auto [tx, rx] = make_channel<int>();
  Task worker = spawn(ctx.get_executor(), [](Receiver<int>& rx) -> asio::awaitable<void> {
    while (co_await rx.recv()) {
    }
  }(rx));
  // Moving `tx` in leaves no other sender. When this frame ends the channel closes, so the worker
  // gets 1, then an empty result, and leaves its loop; a sender kept in the test would leave
  // join() waiting.
  Task closer = spawn(ctx.get_executor(), [](Sender<int> tx) -> asio::awaitable<void> {
    tx.send(1);
    co_return;
  }(std::move(tx)));
  run_until_done(ctx, worker.join());
  EXPECT_TRUE(worker.done());
}

TEST(Task, EscapingExceptionEndsOnlyThatTask) {
  asio::io_context ctx;
  Task failing = spawn(ctx.get_executor(), []() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    // Never reached, but it makes the lambda a coroutine. Without it the throw would happen in the
    // call itself, before spawn had a task.
    co_return;
  }());
  // An exception that escaped a handler would come out of run() and fail the test here.
  ctx.run();
  EXPECT_TRUE(failing.done());
}

TEST(Task, SpawnedFromATaskRunsBesideItsParent) {
  // The parent holds its own strand while it blocks; a child queued behind
  // that strand could never run.
  asio::io_context ctx;
  std::promise<void> child_ran;
  bool in_time = false;
  Task parent = spawn(ctx.get_executor(), [](std::promise<void>& ran, bool& in_time) -> asio::awaitable<void> {
    Task child = spawn(co_await asio::this_coro::executor, [](std::promise<void>& ran) -> asio::awaitable<void> {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      ran.set_value();
    }(ran));
    // Blocks the thread rather than suspending. The limit turns a child that cannot run into a
    // failed check instead of a hang.
    in_time = ran.get_future().wait_for(5s) == std::future_status::ready;
    child.detach();
  }(child_ran, in_time));
  // Two threads are needed: one sits in the parent's wait_for while the other runs the child.
  std::thread other([&] { ctx.run(); });
  ctx.run();
  other.join();
  EXPECT_TRUE(in_time);
}

TEST(Task, DestroyingTheContextEndsTasksThatStillWait) {
  // The waiting frame holds the only sender of the channel it waits on: only
  // the context's shutdown can end it (the leak check sees it otherwise).
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    asio::io_context ctx;
    auto [tx, rx] = make_channel<int>();
    spawn(ctx.get_executor(), [](Receiver<int> rx, Sender<int>, std::shared_ptr<std::atomic<bool>> ended) -> asio::awaitable<void> {
      EndMark mark{std::move(ended)};
      co_await rx.recv();
    }(std::move(rx), std::move(tx), ended)).detach();
    ctx.poll();
    EXPECT_FALSE(*ended);
  }
  // Shutdown deletes the queued waiter, which owns the handler and through it the coroutine frame;
  // the frame's mark then sets the flag.
  EXPECT_TRUE(*ended);
}

TEST(Task, DropsRacingWakeUpsAcrossThreadsEndEveryTask) {
  // Tasks are dropped from this thread while other threads wake them: each
  // wait ends once, by its wake or by its cancellation, never both.
  asio::io_context ctx;
  constexpr int kTasks = 200;
  // Held by pointer so that a bell keeps its address while the vector grows; the coroutines hold
  // references to the bells.
  std::vector<std::unique_ptr<Notify>> bells;
  std::vector<Task> tasks;
  std::atomic<int> ended{0};
  for (int i = 0; i < kTasks; ++i) {
    bells.push_back(std::make_unique<Notify>());
    tasks.push_back(spawn(ctx.get_executor(), [](Notify& bell, std::atomic<int>& ended) -> asio::awaitable<void> {
      struct Count {
        std::atomic<int>& n;
        ~Count() { ++n; }
      } count{ended};
      // A wake only leads to the next wait, so the exception of a cancelled wait is what ends the
      // frame and counts it.
      for (;;) co_await bell.notified();
    }(*bells.back(), ended)));
  }
  // Keeps the four run() calls from returning when work runs out, so it must be reset before those
  // threads are joined.
  auto guard = asio::make_work_guard(ctx);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ctx.run(); });
  std::thread ringer([&] {
    for (int round = 0; round < 20; ++round) {
      for (auto& bell : bells) bell->notify_one();
    }
  });
  for (auto& t : tasks) t = Task();
  ringer.join();
  while (ended < kTasks) std::this_thread::sleep_for(1ms);
  guard.reset();
  for (auto& t : threads) t.join();
  // The waiting loop above also lets a larger count through; this check catches a frame counted
  // twice.
  EXPECT_EQ(ended, kTasks);
}

TEST(TaskSet, DroppingCancelsEveryTask) {
  asio::io_context ctx;
  Notify never;
  std::vector<std::shared_ptr<std::atomic<bool>>> ended;
  {
    TaskSet set;
    for (int i = 0; i < 5; ++i) {
      ended.push_back(std::make_shared<std::atomic<bool>>(false));
      set.spawn(ctx.get_executor(), wait_forever(ended.back(), never));
    }
    ctx.poll();
    EXPECT_EQ(set.size(), 5u);
  }
  // The set is already gone here, but the cancelled frames still need the context to unwind.
  ctx.run();
  for (auto& e : ended) EXPECT_TRUE(*e);
}

TEST(TaskSet, FinishedTasksLeave) {
  asio::io_context ctx;
  TaskSet set;
  for (int i = 0; i < 3; ++i) set.spawn(ctx.get_executor(), []() -> asio::awaitable<void> { co_return; }());
  ctx.run();
  EXPECT_EQ(set.size(), 0u);
}

TEST(Race, FirstWinsAndTheLoserIsCancelled) {
  asio::io_context ctx;
  Notify never;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto result = run_until_done(ctx, [](Notify& never, std::shared_ptr<std::atomic<bool>> ended)
                                        -> asio::awaitable<std::variant<std::monostate, int>> {
    co_return co_await race(wait_forever(ended, never), []() -> asio::awaitable<int> { co_return 42; }());
  }(never, ended));
  // Index 1 is the second operand; the void side would give monostate at index 0.
  ASSERT_EQ(result.index(), 1u);
  EXPECT_EQ(std::get<1>(result), 42);
  EXPECT_TRUE(*ended);  // ended before race returned
}

TEST(Race, WinnersExceptionIsRethrown) {
  asio::io_context ctx;
  Notify never;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto failing = []() -> asio::awaitable<int> {
    throw std::runtime_error("winner failed");
    co_return 0;
  };
  EXPECT_THROW(run_until_done(ctx, race(failing(), wait_forever(ended, never))), std::runtime_error);
  EXPECT_TRUE(*ended);
}

TEST(Race, CancellingTheRaceCancelsBothSides) {
  asio::io_context ctx;
  Notify never;
  auto a = std::make_shared<std::atomic<bool>>(false);
  auto b = std::make_shared<std::atomic<bool>>(false);
  Task task = spawn(ctx.get_executor(), [](Notify& never, auto a, auto b) -> asio::awaitable<void> {
    co_await race(wait_forever(a, never), wait_forever(b, never));
  }(never, a, b));
  // Brings both sides to their waits, so each has a mark to report its end.
  ctx.poll();
  task = Task();
  ctx.run();
  EXPECT_TRUE(*a);
  EXPECT_TRUE(*b);
}

TEST(Blocking, RunsOffTheAsyncThreadAndYieldsTheResult) {
  asio::io_context ctx;
  const auto async_thread = std::this_thread::get_id();
  auto [value, thread] = run_until_done(ctx, run_blocking([] { return std::pair(6 * 7, std::this_thread::get_id()); }));
  EXPECT_EQ(value, 42);
  EXPECT_NE(thread, async_thread);
  EXPECT_THROW(run_until_done(ctx, run_blocking([]() -> int { throw std::runtime_error("x"); })), std::runtime_error);
  run_until_done(ctx, run_blocking([] {}));
}

TEST(Blocking, CancelledWaitLeavesTheJobToFinish) {
  asio::io_context ctx;
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  Task task = spawn(ctx.get_executor(), [](std::atomic<bool>& release, std::atomic<bool>& finished) -> asio::awaitable<void> {
    // The captures bind to the test's own atomics, not to the frame, so the job can go on using
    // them after the cancelled wait has ended the frame.
    co_await run_blocking([&] {
      while (!release) std::this_thread::sleep_for(1ms);
      finished = true;
    });
  }(release, finished));
  ctx.poll();
  task = Task();
  ctx.run();  // the wait ends at once
  // The job is still looping on `release`, so run() came back without waiting for it.
  EXPECT_FALSE(finished);
  // Lets the job end; the loop that follows keeps both atomics alive until its last write.
  release = true;
  while (!finished) std::this_thread::sleep_for(1ms);
}

}  // namespace
}  // namespace corvanel::base
