/*
 * Drives local_start through one shared OneAtATime with jobs that fail in different ways, to show
 * that the guard is held while a job runs and given back afterwards. One job waits on a promise,
 * so the second start is made while the first is certainly inside its job. The last take()
 * succeeds only if neither an error result nor an exception left the guard held.
 */
#include "desktop/src/local/local_start.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "base/task.hpp"
#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/local/tests/no_folder_job.hpp"
#include "desktop/src/local/tests/pipe_fixture.hpp"

namespace corvanel::desktop {
namespace {

using daemon::testing::ScopedEnv;
using namespace testing;

// A failing job held inside until the test lets it go.
class HeldJob : public StartJob {
 public:
  std::promise<void> entered;
  std::promise<void> release;
  Result<void, SetupError> start_local_daemon() override {
    entered.set_value();
    // Blocks the thread that runs the job, so the test body needs another thread to go on
    // meanwhile.
    release.get_future().wait();
    return NoFolderJob().start_local_daemon();
  }
};

class ThrowingJob : public StartJob {
 public:
  Result<void, SetupError> start_local_daemon() override { throw std::runtime_error("gone"); }
};

asio::awaitable<void> start_into(OneAtATime& one, StartJob& job, std::optional<Result<void>>& out) {
  out = co_await local_start(one, job);
}

TEST(LocalStart, ASecondStartWhileOneRunsIsBusyAndTheGuardIsFreeAfter) {
  ScopedEnv lang("CORVANEL_LANG", "en");
  run_on_threads([]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    OneAtATime one;
    HeldJob held;
    auto entered = held.entered.get_future();
    std::optional<Result<void>> first;
    auto running = base::spawn(executor, start_into(one, held, first));
    EXPECT_TRUE(co_await until([&] { return entered.wait_for(0s) == std::future_status::ready; }));

    // This job would answer "the app has no folder", so the busy text below shows that the guard
    // refused before the job's own result could count.
    NoFolderJob job;
    auto second = co_await local_start(one, job);
    CO_ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "This is already in progress. Wait for it to finish.");
    // Whatever else holds the guard is refused the same way.
    EXPECT_FALSE(one.take());

    // Must come before the join: the first start cannot end until the promise is set.
    held.release.set_value();
    co_await running.join();
    CO_ASSERT_TRUE(first && !*first);
    EXPECT_EQ(first->error().message, "the app has no folder");

    auto third = co_await local_start(one, job);
    CO_ASSERT_FALSE(third);
    EXPECT_EQ(third.error().message, "the app has no folder");
    ThrowingJob throwing;
    auto failed = co_await local_start(one, throwing);
    CO_ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "the start of the daemon did not finish");
    EXPECT_TRUE(one.take());
  });
}

}  // namespace
}  // namespace corvanel::desktop
