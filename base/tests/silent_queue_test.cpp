// Which connection gives way when room runs out: the oldest that has not
// spoken, never one that was heard, and the make-room wait ends only once
// that place is dropped.
#include "base/silent_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "base/tests/run_until_done.hpp"

namespace corvanel::base {
namespace {

using namespace std::chrono_literals;
using testing::run_until_done;

// Whether the place has been told to give way, looked at without waiting.
bool gave_way(asio::io_context& io, SilentQueue::Place& place) {
  bool told = false;
  auto look = [](SilentQueue::Place& p, bool& t) -> asio::awaitable<void> {
    co_await p.gave_way();
    t = true;
  };
  Task task = spawn(io.get_executor(), look(place, told));
  io.restart();
  io.poll();
  task = Task();
  io.restart();
  io.poll();
  return told;
}

TEST(SilentQueue, TheOldestSilentPlaceGivesWayAndHeardOnesStay) {
  asio::io_context io;
  SilentQueue queue(3);
  auto a = queue.enter();
  auto b = queue.enter();
  auto c = queue.enter();
  ASSERT_TRUE(a && b && c);
  a->heard();
  auto d = queue.enter();  // b is the oldest silent one: a was heard
  ASSERT_TRUE(d);
  EXPECT_FALSE(gave_way(io, *a));
  EXPECT_TRUE(gave_way(io, *b));
  EXPECT_FALSE(gave_way(io, *c));
  EXPECT_EQ(queue.size(), 3u);
  b.reset();  // the task that gave way ends; its place was already free
  EXPECT_EQ(queue.size(), 3u);

  c->heard();
  d->heard();
  EXPECT_FALSE(queue.enter()) << "every place is held by one that spoke";
  c.reset();
  auto e = queue.enter();
  EXPECT_TRUE(e);
  EXPECT_FALSE(gave_way(io, *a));
  EXPECT_FALSE(gave_way(io, *d));
}

// A connection that spoke and went quiet again counts its silence from then:
// those silent since before give way first, and speaking again protects it.
TEST(SilentQueue, AQuietPlaceGivesWayAfterThoseSilentLonger) {
  asio::io_context io;
  SilentQueue queue(3);
  auto a = queue.enter();
  auto b = queue.enter();
  auto c = queue.enter();
  ASSERT_TRUE(a && b && c);
  a->heard();
  a->quiet();
  b->heard();
  auto d = queue.enter();  // c: silent since it came; a only since it went quiet
  ASSERT_TRUE(d);
  EXPECT_TRUE(gave_way(io, *c));
  EXPECT_FALSE(gave_way(io, *a));
  c.reset();
  auto e = queue.enter();
  ASSERT_TRUE(e);
  EXPECT_TRUE(gave_way(io, *a));
  EXPECT_FALSE(gave_way(io, *d));
  a.reset();
  d->heard();
  e->heard();
  b->quiet();
  b->heard();
  EXPECT_FALSE(queue.enter()) << "heard again, b keeps its place";
}

TEST(SilentQueue, MakeRoomWaitsUntilThePlaceIsDropped) {
  asio::io_context io;
  SilentQueue queue;
  EXPECT_FALSE(run_until_done(io, queue.make_room())) << "nothing to drop";
  auto heard = queue.enter();
  heard->heard();
  EXPECT_FALSE(run_until_done(io, queue.make_room())) << "no silent one";
  auto silent = queue.enter();
  ASSERT_EQ(queue.size(), 2u);
  // The silent one's task: told to give way, it ends and drops its place.
  auto task = [](std::optional<SilentQueue::Place>& place) -> asio::awaitable<void> {
    co_await place->gave_way();
    place.reset();
  };
  base::Task owner = base::spawn(io.get_executor(), task(silent));
  EXPECT_TRUE(run_until_done(io, queue.make_room()));
  EXPECT_FALSE(silent.has_value());
  EXPECT_EQ(queue.size(), 1u);
}

}  // namespace
}  // namespace corvanel::base
