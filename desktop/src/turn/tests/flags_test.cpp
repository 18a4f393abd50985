/*
 * Checks that a OneAtATime gives out one guard at a time, through moves on one thread and with
 * eight threads asking together.
 */
#include "desktop/src/turn/flags.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace corvanel::desktop {
namespace {

TEST(OneAtATime, OneHolderAtATimeAndFreeOnceTheGuardIsGone) {
  OneAtATime one;
  auto first = one.take();
  ASSERT_TRUE(first);
  EXPECT_FALSE(one.take());
  // A moved guard still holds; the moved-from one frees nothing.
  OneAtATime::Guard moved = std::move(*first);
  first.reset();
  EXPECT_FALSE(one.take());
  { OneAtATime::Guard gone = std::move(moved); }
  EXPECT_TRUE(one.take());
}

TEST(OneAtATime, ThreadsTakingAtOnceGetOneGuard) {
  OneAtATime one;
  std::atomic<int> taken{0};
  std::atomic<bool> go{false};
  // The guards live outside the threads, so the winner's hold lasts until all have asked; one
  // local to its thread would be freed early and could be taken again.
  std::vector<std::optional<OneAtATime::Guard>> guards(8);
  std::vector<std::thread> threads;
  for (auto& guard : guards) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      guard = one.take();
      if (guard) ++taken;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken, 1);
}

}  // namespace
}  // namespace corvanel::desktop
