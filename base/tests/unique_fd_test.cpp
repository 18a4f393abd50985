/*
 * Checks when descriptors are closed by asking the kernel as well as the owner. Each test opens
 * fresh descriptors, passes them through UniqueFd and looks whether their numbers are still open.
 * That answer holds only while nothing else in the process reuses a freed number.
 */
#include "base/unique_fd.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace corvanel::base {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int fresh() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesWhenDropped) {
  int fd = fresh();
  { UniqueFd owner(fd); }
  EXPECT_FALSE(is_open(fd));
}

TEST(UniqueFd, MovingHandsOverWithoutClosing) {
  int fd = fresh();
  UniqueFd first(fd);
  UniqueFd second(std::move(first));
  EXPECT_EQ(first.get(), -1);
  EXPECT_TRUE(is_open(fd));
  UniqueFd third;
  third = std::move(second);
  EXPECT_TRUE(is_open(fd));
  EXPECT_EQ(third.get(), fd);
}

TEST(UniqueFd, MovingOntoAnOwnerClosesWhatItHeld) {
  int a = fresh();
  int b = fresh();
  UniqueFd first(a);
  UniqueFd second(b);
  first = std::move(second);
  EXPECT_FALSE(is_open(a));
  EXPECT_TRUE(is_open(b));
  UniqueFd& same = first;
  // release() leaves -1 behind before reset() puts the number back, so reset() finds nothing old
  // to close.
  first = std::move(same);  // moving onto itself keeps the descriptor
  EXPECT_TRUE(is_open(b));
}

TEST(UniqueFd, ReleaseGivesUpAndResetReplaces) {
  int a = fresh();
  int b = fresh();
  UniqueFd owner(a);
  EXPECT_EQ(owner.release(), a);
  EXPECT_FALSE(owner.is_open());
  owner.reset(b);
  EXPECT_TRUE(is_open(a));  // released: the owner no longer closes it
  owner.reset(a);
  EXPECT_FALSE(is_open(b));
  ::close(owner.release());
}

TEST(UniqueFd, CloseAnswersOnceAndTheOwnerForgets) {
  int fd = fresh();
  UniqueFd owner(fd);
  EXPECT_EQ(owner.close(), 0);
  EXPECT_FALSE(owner.is_open());
  EXPECT_FALSE(is_open(fd));
  // The first close left -1 in the owner, so this one answers 0 without a system call.
  EXPECT_EQ(owner.close(), 0);  // nothing left to close

  UniqueFd stale(fd);  // already closed elsewhere: close tells
  errno = 0;
  EXPECT_EQ(stale.close(), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace corvanel::base
