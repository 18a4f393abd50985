// Holding processes through a pidfd: a signal reaches the process that was
// listed, or nobody once it has gone.

#include "daemon/terminals/process_tree.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace corvanel::daemon {
namespace {

pid_t start_sleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

TEST(HeldProcess, SignalsTheListedChildAndNobodyAfterItIsGone) {
  pid_t pid = start_sleeper();
  ASSERT_GT(pid, 0);
  auto me = static_cast<std::uint32_t>(getpid());
  auto child = static_cast<std::uint32_t>(pid);
  EXPECT_EQ(parent_of(child), me);

  // Listed under another parent: the id now belongs to someone else.
  EXPECT_FALSE(HeldProcess::open({child, me + 1}).has_value());

  auto held = HeldProcess::open({child, me});
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(held->signal(SIGKILL));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  // Gone and reaped: a late signal goes nowhere, whoever takes the id next.
  EXPECT_FALSE(held->signal(SIGKILL));
}

TEST(HeldProcess, NothingToHoldForIdsThatCannotBeProcesses) {
  EXPECT_FALSE(HeldProcess::open({0, 1}).has_value());
  EXPECT_FALSE(HeldProcess::open({4294967295u, 1}).has_value());
}

}  // namespace
}  // namespace corvanel::daemon
