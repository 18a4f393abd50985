// A page joined to a computer through the native side: three real sessions
// over socket pairs (page to native, native to computer) with the
// forwarding loop between the native side's two.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "device/forwarding.hpp"
#include "net/tests/session_fixture.hpp"

namespace corvanel::device {
namespace {

namespace asio = boost::asio;
using net::testing::describe;
using net::testing::text;

class Forwarding : public ::testing::Test {
 public:
  Forwarding() {
    auto [sender, receiver] = base::make_watch(ViewCounts{});
    views = std::make_shared<base::WatchSender<ViewCounts>>(std::move(sender));
    counts.emplace(std::move(receiver));
  }

  // Starts the loop; `body` gets the page's and the computer's sessions.
  void run(std::function<asio::awaitable<void>(Forwarding&)> body) {
    net::testing::run(io, [&]() -> asio::awaitable<void> {
      auto to_page = net::testing::connect_sessions(io, clock);
      auto to_computer = net::testing::connect_sessions(io, clock);
      page.emplace(std::move(to_page.device));
      computer.emplace(std::move(to_computer.computer));
      native_page.emplace(std::move(to_page.computer));
      native_computer.emplace(std::move(to_computer.device));
      auto executor = co_await asio::this_coro::executor;
      loop = base::spawn(executor, [](Forwarding& self) -> asio::awaitable<void> {
        co_await forward_stream(*self.native_page, *self.native_computer, self.views);
        self.loop_returned = true;
      }(*this));
      co_await body(*this);
      page->close_session();
      computer->close_session();
      co_await loop.join();
    });
  }

  // The next stream the computer accepts, with its opening payload.
  asio::awaitable<net::AcceptedStream> at_computer() { co_return std::move(*co_await computer->accept_stream()); }

  asio::awaitable<void> wait_counts(ViewCounts wanted) {
    while (counts->borrow() != wanted) co_await counts->changed();
  }

  asio::io_context io;
  base::ManualClock clock;
  ViewCount views;
  std::optional<base::WatchReceiver<ViewCounts>> counts;
  std::optional<net::Session> page, computer, native_page, native_computer;
  base::Task loop;
  bool loop_returned = false;
};

TEST(ViewStream, OnlyTermAndChatObjectsCount) {
  struct Case {
    std::string_view payload;
    bool view;
  };
  for (const Case& c : {Case{R"({"kind":"term","term":"t1"})", true}, Case{R"({"kind":"chat","term":"t1"})", true},
                        Case{R"({"kind":"control"})", false}, Case{R"({"kind":"port","port":80})", false},
                        Case{R"({"kind":1})", false}, Case{R"(["term"])", false}, Case{"term", false},
                        Case{"", false}, Case{R"({"kind":"term")", false}}) {
    EXPECT_EQ(is_view_stream(text(c.payload)), c.view) << c.payload;
  }
}

TEST_F(Forwarding, AStreamGoesThroughWithItsPayloadAndItsBytesBothWays) {
  run([](Forwarding& t) -> asio::awaitable<void> {
    auto mine = co_await t.page->request_stream(text(R"({"kind":"term","term":"t1"})"));
    EXPECT_TRUE(mine.ok());
    auto theirs = co_await t.at_computer();
    EXPECT_EQ(theirs.payload, text(R"({"kind":"term","term":"t1"})"));
    co_await t.wait_counts({1, 1});

    EXPECT_TRUE((co_await mine->stream_send(text("keys"))).ok());
    EXPECT_EQ(describe(co_await theirs.stream.stream_recv()), "data:keys");
    EXPECT_TRUE((co_await theirs.stream.stream_send(text("screen"))).ok());
    EXPECT_EQ(describe(co_await mine->stream_recv()), "data:screen");

    // The page closes: the computer's side is closed, not reset.
    { net::SessionStream closing = std::move(*mine); }
    EXPECT_EQ(describe(co_await theirs.stream.stream_recv()), "closed");
    co_await t.wait_counts({0, 1});
  });
}

TEST_F(Forwarding, OtherStreamsAreForwardedButNotCounted) {
  run([](Forwarding& t) -> asio::awaitable<void> {
    for (std::string_view payload : {R"({"kind":"control"})", "not json"}) {
      auto mine = co_await t.page->request_stream(text(payload));
      auto theirs = co_await t.at_computer();
      EXPECT_EQ(theirs.payload, text(payload));
      EXPECT_TRUE((co_await mine->stream_send(text("x"))).ok());
      EXPECT_EQ(describe(co_await theirs.stream.stream_recv()), "data:x");
    }
    EXPECT_EQ(t.counts->borrow(), (ViewCounts{0, 0}));
  });
}

TEST_F(Forwarding, TwoViewsAtOnceRiseOnce) {
  run([](Forwarding& t) -> asio::awaitable<void> {
    auto first = co_await t.page->request_stream(text(R"({"kind":"term","term":"t1"})"));
    auto first_there = co_await t.at_computer();
    auto second = co_await t.page->request_stream(text(R"({"kind":"chat","term":"t2"})"));
    auto second_there = co_await t.at_computer();
    co_await t.wait_counts({2, 1});
    // One ended from each side.
    first_there.stream.reset_stream("gone");
    EXPECT_EQ(describe(co_await first->stream_recv()), "reset:gone");
    { net::SessionStream closing = std::move(*second); }
    EXPECT_EQ(describe(co_await second_there.stream.stream_recv()), "closed");
    co_await t.wait_counts({0, 1});
    auto third = co_await t.page->request_stream(text(R"({"kind":"term","term":"t1"})"));
    auto third_there = co_await t.at_computer();
    co_await t.wait_counts({1, 2});
  });
}

TEST_F(Forwarding, ResetsAreMirroredWithTheirReason) {
  run([](Forwarding& t) -> asio::awaitable<void> {
    auto mine = co_await t.page->request_stream(text(R"({"kind":"control"})"));
    auto theirs = co_await t.at_computer();
    mine->reset_stream("page left");
    EXPECT_EQ(describe(co_await theirs.stream.stream_recv()), "reset:page left");

    auto again = co_await t.page->request_stream(text(R"({"kind":"control"})"));
    auto again_there = co_await t.at_computer();
    again_there.stream.reset_stream("no such terminal");
    EXPECT_EQ(describe(co_await again->stream_recv()), "reset:no such terminal");
  });
}

TEST_F(Forwarding, AStreamTheComputerOpensIsRefused) {
  run([](Forwarding& t) -> asio::awaitable<void> {
    auto pushed = co_await t.computer->request_stream(text(R"({"kind":"term"})"));
    EXPECT_TRUE(pushed.ok());
    EXPECT_EQ(describe(co_await pushed->stream_recv()), "reset:not supported");
    // The loop goes on.
    auto mine = co_await t.page->request_stream(text(R"({"kind":"control"})"));
    auto theirs = co_await t.at_computer();
    EXPECT_EQ(theirs.payload, text(R"({"kind":"control"})"));
  });
}

TEST_F(Forwarding, TheLoopReturnsWhenASessionEndsAndPairsEndWithIt) {
  run([](Forwarding& t) -> asio::awaitable<void> {
    auto mine = co_await t.page->request_stream(text(R"({"kind":"term","term":"t1"})"));
    auto theirs = co_await t.at_computer();
    co_await t.wait_counts({1, 1});
    t.computer->close_session();
    co_await t.loop.join();
    EXPECT_TRUE(t.loop_returned);
    // The computer's stream ended with its session's reason; the page learns it.
    EXPECT_EQ(describe(co_await mine->stream_recv()), std::string("reset:") + net::kConnectionClosed);
    co_await t.wait_counts({0, 1});
  });
}

}  // namespace
}  // namespace corvanel::device
