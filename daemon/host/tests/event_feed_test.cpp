// The event feeds: one wake per new text, the newest text only, builds that
// never overwrite a newer list, and the count of listeners.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/host/event_feed.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;

TEST(EventFeed, SameTextWakesNobody) {
  EventFeed feed;
  // Subscribed before the first text, so that text counts as news.
  auto receiver = feed.subscribe();
  EXPECT_TRUE(feed.publish("a"));
  EXPECT_FALSE(feed.publish("a"));
  EXPECT_TRUE(receiver.has_news());
  // Taking the text also marks it as seen, which the next check relies on.
  EXPECT_EQ(receiver.take(), "a");
  EXPECT_FALSE(receiver.has_news());
}

TEST(EventFeed, AReceiverSeesOnlyTheNewestText) {
  EventFeed feed;
  feed.publish("before");
  auto receiver = feed.subscribe();
  EXPECT_FALSE(receiver.has_news()) << "what was there on subscribing counts as seen";
  // Both texts arrive before the coroutine first runs, so one wake has to cover them and bring the
  // second.
  feed.publish("one");
  feed.publish("two");
  asio::io_context io;
  int wakes = 0;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    // changed() gives false once the feed is closed, which ends the loop.
    while (co_await receiver.changed()) {
      ++wakes;
      EXPECT_EQ(receiver.take(), "two");
    }
  }, asio::detached);
  // Time enough for a second wake to show itself; the coroutine is still waiting when this
  // returns.
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_EQ(wakes, 1);
  feed.close();
  // Lets the context run again, so the coroutine can notice the close and finish without counting
  // another wake.
  io.restart();
  io.run();
  EXPECT_EQ(wakes, 1);
}

TEST(EventFeed, MarkSeenSkipsWhatCameBefore) {
  EventFeed feed;
  auto receiver = feed.subscribe();
  feed.publish("x");
  // Moves past the current text without taking it.
  receiver.mark_seen();
  EXPECT_FALSE(receiver.has_news());
}

TEST(EventFeed, AnOlderBuildNeverReplacesANewerOne) {
  EventFeed feed;
  // Build numbers follow the order of starting, not of finishing. The build that started first is
  // published last here and must be turned away.
  std::uint64_t slow = feed.start_build();
  std::uint64_t fast = feed.start_build();
  EXPECT_TRUE(feed.publish_build("new list", fast));
  EXPECT_FALSE(feed.publish_build("stale list", slow));
  auto receiver = feed.subscribe();
  // A new receiver has no news, yet take() still hands it the current text.
  EXPECT_EQ(receiver.take(), "new list");
  EXPECT_TRUE(feed.publish_build("newer list", feed.start_build()));
}

TEST(EventFeed, CountsReceiversWhileTheyLive) {
  EventFeed feed;
  EXPECT_EQ(feed.receiver_count(), 0u);
  {
    auto first = feed.subscribe();
    // The moved-from receiver is still in scope but must no longer count, so the total is 1 and
    // not 2.
    auto second = std::move(first);
    EXPECT_EQ(feed.receiver_count(), 1u);
  }
  EXPECT_EQ(feed.receiver_count(), 0u);
}

}  // namespace
}  // namespace corvanel::daemon
