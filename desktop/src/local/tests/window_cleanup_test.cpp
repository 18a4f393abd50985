// What closing an app window and loading a new page in it do to the
// window's pipes, book record and held event.
#include "desktop/src/local/window_cleanup.hpp"

#include <gtest/gtest.h>

#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/local/local_pipes.hpp"
#include "desktop/src/local/tests/pipe_fixture.hpp"
#include "desktop/src/windows/fake_window_system.hpp"

namespace corvanel::desktop {
namespace {

using daemon::testing::TempHome;
using namespace testing;

constexpr const char* kA = "w-00000000000a";
constexpr const char* kB = "w-00000000000b";

// Whether a send is accepted and its four bytes reach the far end. A refused send returns before
// the read, which would otherwise wait for bytes that never come.
asio::awaitable<bool> answers(Pipes& pipes, std::string window, PipeEnds& pipe) {
  auto sent = co_await local_send(pipes, window, std::to_string(pipe.number), std::string("ping"));
  if (!sent) co_return false;
  co_return co_await read_exactly(*pipe.peer, 4) == "ping";
}

TEST(WindowCleanup, ClosingOneOfTwoWindowsDropsItsThingsAndTheLastIsOnlyHidden) {
  run_on_threads([]() -> asio::awaitable<void> {
    TempHome home;
    Book book(home.root());
    book.add(Win{.id = kA});
    book.add(Win{.id = kB});
    FakeWindowSystem system;
    AppWindows windows(system, book);
    EXPECT_TRUE(windows.restore_windows());
    // Put straight into the window system and not into the book: it is there so that b is the last
    // app window without being the last window of all.
    system.windows.push_back({.label = "preview-0123"});
    Pipes pipes(co_await asio::this_coro::executor);
    Pending pending;
    std::vector<std::string> ended;
    // The struct holds references, so everything it names must outlive it. The callback checks the
    // order of the steps, not just that it was called.
    WindowThings things{windows, pipes, pending, [&](std::string_view label) {
                          // First of all: the window is neither hidden nor out of the book yet.
                          EXPECT_FALSE(system.find(label)->hidden);
                          auto records = book.windows();
                          EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                                                  [&](const Win& w) { return w.id == label; }));
                          ended.emplace_back(label);
                        }};
    auto a = co_await open_pair(pipes, kA);
    auto b = co_await open_pair(pipes, kB);
    pending.hold(kA, {"go", "t1"});
    pending.hold(kB, {"go", "t2"});

    EXPECT_TRUE(close_app_window(things, kA));
    // close_app_window only answers that the close goes ahead; taking the window off the system is
    // left to its caller, here the test.
    system.close(kA);
    EXPECT_FALSE(co_await answers(pipes, kA, a));
    EXPECT_TRUE(co_await sees_end(*a.peer));
    EXPECT_FALSE(pending.take_pending_event(kA));
    EXPECT_EQ(book.windows().size(), 1u);
    EXPECT_TRUE(co_await answers(pipes, kB, b));

    // The last app window (the preview does not count) is hidden and keeps all.
    EXPECT_FALSE(close_app_window(things, kB));
    EXPECT_TRUE(system.find(kB)->hidden);
    EXPECT_TRUE(co_await answers(pipes, kB, b));
    EXPECT_EQ(book.windows().size(), 1u);
    auto held = pending.take_pending_event(kB);
    EXPECT_TRUE(held && held->payload == "t2");
    // The callback ran for b too, although b was only hidden: it comes before the decision whether
    // the window is the last.
    EXPECT_EQ(ended, (std::vector<std::string>{kA, kB}));
  });
}

TEST(WindowCleanup, APageStartingToLoadClosesOnlyThatWindowsPipes) {
  run_on_threads([]() -> asio::awaitable<void> {
    TempHome home;
    Book book(home.root());
    // No window is restored and the book stays empty, since a page load works on the pipes and the
    // callback alone.
    FakeWindowSystem system;
    AppWindows windows(system, book);
    Pipes pipes(co_await asio::this_coro::executor);
    Pending pending;
    std::vector<std::string> ended;
    WindowThings things{windows, pipes, pending, [&](std::string_view label) { ended.emplace_back(label); }};
    auto a = co_await open_pair(pipes, kA);
    auto b = co_await open_pair(pipes, kB);
    auto preview = co_await open_pair(pipes, "preview-0123");

    // Two calls that must do nothing: a load that has finished, by which time the pipes may belong
    // to the new page, and a load that starts in a window that is not an app window.
    page_load_cleanup(things, kA, true);
    page_load_cleanup(things, "preview-0123", false);
    EXPECT_TRUE(ended.empty());
    EXPECT_TRUE(co_await answers(pipes, kA, a));
    EXPECT_TRUE(co_await answers(pipes, "preview-0123", preview));

    // An app window whose load is starting is the one combination that acts.
    page_load_cleanup(things, kA, false);
    EXPECT_EQ(ended, std::vector<std::string>{kA});
    EXPECT_FALSE(co_await answers(pipes, kA, a));
    EXPECT_TRUE(co_await sees_end(*a.peer));
    // The old page's channel gets no empty end message, because its reader was stopped and did not
    // reach the end of the stream.
    EXPECT_EQ(a.channel->count(), 0u);
    EXPECT_TRUE(co_await answers(pipes, kB, b));
  });
}

}  // namespace
}  // namespace corvanel::desktop
