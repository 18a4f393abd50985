// Term streams through a real session to a real tmux server: what a viewer
// sees and types, how the end of a terminal and of a viewer are handled, and
// how a viewer that stops reading is caught up without holding others back.

#include <algorithm>
#include <functional>
#include <numeric>
#include <sstream>

#include <gtest/gtest.h>

#include "daemon/terminals/tests/registry_fixture.hpp"
#include "daemon/terminals/tests/term_stream_fixture.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::RegistryHome;
using testing::TermStreams;
using testing::TermViewer;
using testing::wait_until;

records::Open term_open(std::string id, std::uint16_t cols, std::uint16_t rows, bool sizes = false) {
  records::Open open;
  open.term = std::move(id);
  open.cols = cols;
  open.rows = rows;
  open.sizes = sizes;
  return open;
}

std::string window_of(const RegistryHome& home, const std::string& id) {
  std::string size = home.tmux({"display-message", "-p", "-t", "=p-" + id + ":", "#{window_width}x#{window_height}"});
  while (!size.empty() && size.back() == '\n') size.pop_back();
  return size;
}

class TermStream : public ::testing::Test {
 protected:
  void new_terminal(const std::string& id, const std::string& command, int cols = 80, int rows = 24) {
    int status = -1;
    home_.tmux({"new-session", "-d", "-s", "p-" + id, "-x", std::to_string(cols), "-y", std::to_string(rows), command},
               &status);
    ASSERT_EQ(status, 0);
  }

  // Runs `body` with term streams to this home's terminals; both sessions
  // end after it, and the run with them.
  void with_streams(std::function<asio::awaitable<void>(TermStreams&)> body) {
    auto sessions = home_.open();
    ASSERT_TRUE(sessions.ok());
    net::testing::run(io_, [&]() -> asio::awaitable<void> {
      TermStreams streams(io_, clock_, *sessions);
      co_await body(streams);
      streams.close();
    });
  }

  RegistryHome home_;
  base::SystemClock clock_;
  asio::io_context io_;
};

TEST_F(TermStream, AViewerSeesTheScreenTypesAndLearnsTheTerminalEnded) {
  const std::string id = "0a1b2c3d";
  new_terminal(id, "printf 'first screen\\n'; exec cat");
  with_streams([&](TermStreams& streams) -> asio::awaitable<void> {
    std::unique_ptr<TermViewer> viewer = co_await streams.open(term_open(id, 80, 24));
    auto& log = viewer->log();
    EXPECT_TRUE(co_await viewer->wait([&] { return log.replays == 1 && log.replay.find("first screen") != std::string::npos; }));

    co_await viewer->send(0, "typed words\r");
    EXPECT_TRUE(co_await viewer->wait([&] { return log.output.find("typed words") != std::string::npos; }));
    EXPECT_EQ(streams.typed(), std::vector<std::string>{"typed words\r"});

    home_.tmux({"kill-session", "-t", "=p-" + id});
    EXPECT_TRUE(co_await viewer->wait([&] { return log.ended; }));
    EXPECT_EQ(log.reset, "terminal ended");
  });
}

TEST_F(TermStream, AGoneTerminalEndsTheStreamAtOnce) {
  new_terminal("0a1b2c3f", "exec sleep 1000");
  with_streams([&](TermStreams& streams) -> asio::awaitable<void> {
    std::unique_ptr<TermViewer> viewer = co_await streams.open(term_open("ffff0000", 80, 24));
    EXPECT_TRUE(co_await viewer->wait([&] { return viewer->log().ended; }));
    EXPECT_EQ(viewer->log().reset, "terminal ended");
  });
}

TEST_F(TermStream, EveryFrameOfAQuickTypistArrivesOnce) {
  const std::string id = "0a1b2c3e";
  new_terminal(id, "stty raw -echo; exec cat");
  with_streams([&](TermStreams& streams) -> asio::awaitable<void> {
    std::unique_ptr<TermViewer> viewer = co_await streams.open(term_open(id, 80, 24));
    auto& log = viewer->log();
    EXPECT_TRUE(co_await viewer->wait([&] { return log.replays == 1; }));
    // The frames arrive while tmux's answers are coming in too.
    for (int i = 0; i < 300; ++i) co_await viewer->send(0, "x");
    EXPECT_TRUE(co_await viewer->wait([&] { return std::count(log.output.begin(), log.output.end(), 'x') >= 300; }));
    EXPECT_EQ(streams.typed().size(), 300u);
    EXPECT_EQ(std::count(log.output.begin(), log.output.end(), 'x'), 300);
  });
}

TEST_F(TermStream, TheWindowGoesBackToTheRemainingViewerWhenOneLeaves) {
  const std::string id = "0a1b2c40";
  new_terminal(id, "exec sleep 1000");
  with_streams([&](TermStreams& streams) -> asio::awaitable<void> {
    std::unique_ptr<TermViewer> first = co_await streams.open(term_open(id, 100, 40, true));
    EXPECT_TRUE(co_await wait_until([&] { return window_of(home_, id) == "100x40"; }));

    // A viewer that does not follow size notices takes the size at once.
    std::unique_ptr<TermViewer> second = co_await streams.open(term_open(id, 60, 20, false));
    EXPECT_TRUE(co_await wait_until([&] { return window_of(home_, id) == "60x20"; }));
    EXPECT_TRUE(co_await first->wait([&] {
      auto& notices = first->log().notices;
      return !notices.empty() && notices.back() == R"({"cols":60,"mine":false,"rows":20})";
    }));

    second.reset();  // closes its stream
    EXPECT_TRUE(co_await wait_until([&] { return window_of(home_, id) == "100x40"; }));
    EXPECT_TRUE(co_await first->wait([&] { return first->log().notices.back() == R"({"cols":100,"mine":true,"rows":40})"; }));

    // A stream whose task is cut short gives the size back too.
    std::unique_ptr<TermViewer> third = co_await streams.open(term_open(id, 70, 22, false));
    EXPECT_TRUE(co_await wait_until([&] { return window_of(home_, id) == "70x22"; }));
    streams.cut_bridge(2);
    EXPECT_TRUE(co_await wait_until([&] { return window_of(home_, id) == "100x40"; }));
  });
}

// The numbers of the lines in a viewer's output, in order.
std::vector<long> numbers_in(const std::string& output) {
  std::vector<long> numbers;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) numbers.push_back(std::stol(line));
  }
  return numbers;
}

// A pane that prints as fast as it can, far more than the queue's limit of
// two windows at once: tmux is read no faster than the viewer takes it, so
// a viewer that keeps up sees every line once, in order, with no redraw.
TEST_F(TermStream, AViewerThatKeepsUpGetsAFloodWhole) {
  const std::string id = "0a1b2c44";
  new_terminal(id, "read go; seq 1 400000; echo all-printed; exec sleep 1000");
  with_streams([&](TermStreams& streams) -> asio::awaitable<void> {
    std::unique_ptr<TermViewer> viewer = co_await streams.open(term_open(id, 80, 24));
    EXPECT_TRUE(co_await viewer->wait([&] { return viewer->log().replays == 1; }));
    co_await viewer->send(0, "\r");
    EXPECT_TRUE(co_await viewer->wait(
        [&] { return viewer->log().output.find("all-printed") != std::string::npos; }, 120s));
    EXPECT_EQ(viewer->log().replays, 1);
    std::vector<long> all(400000);
    std::iota(all.begin(), all.end(), 1L);
    EXPECT_TRUE(numbers_in(viewer->log().output) == all);
  });
}

TEST_F(TermStream, ASlowViewerIsCaughtUpByAReplayAndTheFastOneIsNotHeldBack) {
  const std::string id = "0a1b2c41";
  // About 1.5 MB of numbered lines in 100 bursts, each once a line is typed:
  // twice what the slow viewer's window and queue hold together (768 KiB),
  // so it must fall behind. The fast viewer paces the output, so however
  // slowly a loaded machine runs it, it never falls behind by more than a
  // burst.
  new_terminal(id,
               "i=0; while [ $i -lt 100 ]; do read go; seq $((i*2000+1)) $((i*2000+2000)); i=$((i+1)); "
               "done; echo all-printed; exec sleep 1000");
  with_streams([&](TermStreams& streams) -> asio::awaitable<void> {
    std::unique_ptr<TermViewer> fast = co_await streams.open(term_open(id, 80, 24));
    std::unique_ptr<TermViewer> slow = co_await streams.open(term_open(id, 80, 24));
    EXPECT_TRUE(co_await wait_until([&] { return fast->log().replays == 1 && slow->log().replays == 1; }));
    slow->log().acking = false;

    std::size_t seen = 0;
    for (int burst = 1; burst <= 100; ++burst) {
      co_await fast->send(0, "\r");
      // The burst's last number; no smaller number has it in its digits.
      const std::string last = std::to_string(burst * 2000);
      auto burst_shown = [&] { return fast->log().output.find(last, seen) != std::string::npos; };
      bool shown = co_await fast->wait(burst_shown);
      EXPECT_TRUE(shown) << "burst " << burst;
      if (!shown) co_return;
      seen = fast->log().output.find(last, seen);
    }
    EXPECT_TRUE(co_await fast->wait([&] { return fast->log().output.find("all-printed") != std::string::npos; }));
    // Every line reached the fast viewer once, in order, with no redraw.
    EXPECT_EQ(fast->log().replays, 1);
    std::vector<long> all(200000);
    std::iota(all.begin(), all.end(), 1L);
    EXPECT_TRUE(numbers_in(fast->log().output) == all);

    slow->log().acking = true;
    EXPECT_TRUE(co_await slow->wait([&] {
      const auto& log = slow->log();
      return log.replays >= 2 && (log.replay + log.output).find("all-printed") != std::string::npos;
    }));
    // It got a fresh picture, not the output it missed.
    EXPECT_LT(slow->log().output_total, fast->log().output_total / 2);
  });
}

// A page opens at a guessed size and sends its own right behind the open
// record: the picture it is drawn from must be of the size it sent.
TEST_F(TermStream, AResizeRightBehindTheOpenRecordBringsAPictureOfItsSize) {
  const std::string id = "0a1b2c45";
  new_terminal(id, "seq 1 150; exec cat");
  with_streams([&](TermStreams& streams) -> asio::awaitable<void> {
    for (int round = 0; round < 20; ++round) {
      home_.tmux({"resize-window", "-t", "=p-" + id + ":", "-x", "80", "-y", "24"});
      std::unique_ptr<TermViewer> viewer = co_await streams.open(term_open(id, 80, 24));
      co_await viewer->send(1, R"({"cols":80,"rows":45})");
      // The scroll region a replay sets spans the screen it was captured from.
      bool drawn = co_await viewer->wait([&] { return viewer->log().replay.find("\x1b[1;45r") != std::string::npos; });
      EXPECT_TRUE(drawn) << "round " << round << ": " << viewer->log().replays << " replays";
      if (!drawn) break;
    }
  });
}

TEST_F(TermStream, AReadOnlyViewerOnlyWatches) {
  const std::string id = "0a1b2c42";
  new_terminal(id, "exec cat");
  with_streams([&](TermStreams& streams) -> asio::awaitable<void> {
    records::Open open = term_open(id, 100, 30);
    open.readonly = true;
    std::unique_ptr<TermViewer> watcher = co_await streams.open(open);
    EXPECT_TRUE(co_await watcher->wait([&] { return watcher->log().replays == 1; }));
    co_await watcher->send(0, "ignored\r");
    co_await watcher->send(1, R"({"cols":120,"rows":40})");
    std::unique_ptr<TermViewer> typist = co_await streams.open(term_open(id, 80, 24));
    co_await typist->send(0, "seen\r");
    EXPECT_TRUE(co_await watcher->wait([&] { return watcher->log().output.find("seen") != std::string::npos; }));
    EXPECT_EQ(watcher->log().output.find("ignored"), std::string::npos);
    EXPECT_EQ(streams.typed(), std::vector<std::string>{"seen\r"});
    EXPECT_EQ(window_of(home_, id), "80x24");
  });
}

}  // namespace
}  // namespace corvanel::daemon
