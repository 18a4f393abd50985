// Forwarding sources into one inbox: what sources deliver in the same turn
// all arrives, in each source's order, with its end last.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "base/channel.hpp"
#include "base/inbox.hpp"
#include "base/task.hpp"
#include "base/tests/run_until_done.hpp"

namespace corvanel::base {
namespace {

using testing::run_until_done;

struct Event {
  char source;
  int value;  // -1: the source has ended
};

TEST(Inbox, SourcesReadyInTheSameTurnLoseNothing) {
  asio::io_context ctx;
  auto [inbox, events] = make_channel<Event>();
  auto [numbers, numbers_rx] = make_channel<int>();
  // All 50 numbers are sent and the sender is dropped before a forwarder runs, so this source
  // never has to wait and its end already stands behind the numbers.
  for (int i = 0; i < 50; ++i) numbers.send(i);
  { auto closing = std::move(numbers); }

  TaskSet forwarders;
  auto from_channel = [rx = std::move(numbers_rx)]() mutable -> asio::awaitable<std::optional<Event>> {
    std::optional<int> n = co_await rx.recv();
    // An empty optional ends the source; the forwarder then sends the closing event it was given.
    if (!n) co_return std::nullopt;
    co_return Event{'a', *n};
  };
  forwarders.spawn(ctx.get_executor(), forward_to_inbox(std::move(from_channel), inbox, Event{'a', -1}));
  // A coroutine lambda whose state lives in its captures.
  auto counting = [next = 0]() mutable -> asio::awaitable<std::optional<Event>> {
    if (next == 50) co_return std::nullopt;
    co_return Event{'b', next++};
  };
  forwarders.spawn(ctx.get_executor(), forward_to_inbox(std::move(counting), inbox, Event{'b', -1}));

  auto got = run_until_done(ctx, [](Receiver<Event>& events) -> asio::awaitable<std::vector<std::vector<int>>> {
    std::vector<std::vector<int>> seen(2);
    int ended = 0;
    // The test's own inbox sender stays alive, so the events channel does not end by itself; the
    // loop counts the two -1 markers instead.
    while (ended < 2) {
      std::optional<Event> event = co_await events.recv();
      if (!event) break;
      // Source 'a' goes to row 0 and 'b' to row 1, which checks each source's order whatever the
      // interleaving.
      seen[event->source - 'a'].push_back(event->value);
      if (event->value == -1) ++ended;
    }
    co_return seen;
  }(events));

  std::vector<int> expected;
  for (int i = 0; i < 50; ++i) expected.push_back(i);
  expected.push_back(-1);
  EXPECT_EQ(got[0], expected);
  EXPECT_EQ(got[1], expected);
}

TEST(Inbox, ForwardingEndsOnceTheInboxIsGone) {
  asio::io_context ctx;
  auto [inbox, events] = make_channel<Event>();
  auto [numbers, numbers_rx] = make_channel<int>();
  auto from_channel = [rx = std::move(numbers_rx)]() mutable -> asio::awaitable<std::optional<Event>> {
    std::optional<int> n = co_await rx.recv();
    if (!n) co_return std::nullopt;
    co_return Event{'a', *n};
  };
  // No closing event is given here, and the only sender moves into the forwarder.
  Task forwarding = spawn(ctx.get_executor(), forward_to_inbox(std::move(from_channel), std::move(inbox)));
  numbers.send(1);
  ctx.poll();
  EXPECT_FALSE(forwarding.done());
  EXPECT_EQ(events.try_recv()->value, 1);

  { auto dropped = std::move(events); }
  // Gives the forwarder an event it can no longer deliver, which ends it.
  numbers.send(2);
  // A stopped context runs no handlers, so it is restarted before polling again.
  ctx.restart();
  ctx.poll();
  EXPECT_TRUE(forwarding.done());
}

}  // namespace
}  // namespace corvanel::base
