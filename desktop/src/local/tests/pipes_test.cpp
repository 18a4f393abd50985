// The pipe table and local_send on pipes to socket pairs of the test's own:
// numbering, bytes both ways, the end of a pipe, windows kept apart.
#include "desktop/src/local/pipes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "base/task.hpp"
#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/local/local_pipes.hpp"
#include "desktop/src/local/tests/pipe_fixture.hpp"

namespace corvanel::desktop {
namespace {

using daemon::testing::ScopedEnv;
using daemon::testing::TempHome;
using namespace testing;

constexpr const char* kA = "w-00000000000a";
constexpr const char* kB = "w-00000000000b";

// Passes the number as decimal text through local_send, so each test that uses it also covers the
// reading of the header.
asio::awaitable<Result<void>> send(Pipes& pipes, std::string window, std::uint32_t number, std::string body) {
  return local_send(pipes, std::move(window), std::to_string(number), std::move(body));
}

// The far end sends back what it gets.
asio::awaitable<void> echo(Socket& peer) {
  std::vector<char> buffer(50000);
  for (;;) {
    // With as_tuple the end of the stream comes back as a value instead of an exception. The
    // buffer is never empty, so zero bytes means the end or an error, and either one ends the
    // loop.
    auto [ec, n] = co_await peer.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (n == 0) co_return;
    // async_write finishes all n bytes before the next read reuses the buffer, which keeps the
    // echo whole and in order.
    co_await asio::async_write(peer, asio::buffer(buffer.data(), n), asio::use_awaitable);
  }
}

// The body is taken by value because the coroutine runs on after the loop that spawned it; pipes
// and done are references and must outlive the task. The count goes up after a failed write too,
// so a waiting test reports the failure instead of running into its time limit.
asio::awaitable<void> send_counted(Pipes& pipes, std::uint32_t number, std::string body, std::atomic<int>& done) {
  auto written = co_await send(pipes, kA, number, std::move(body));
  EXPECT_TRUE(written);
  ++done;
}

TEST(PipeHeader, OnlyAPlainDecimalNamesAPipe) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::uint32_t> number;
  };
  // One leading plus and leading zeros are accepted, but no blank, tab or minus, not even in "-0".
  // The largest number is 4294967295, which is 2^32 - 1; 4294967296 no longer fits 32 bits and is
  // refused rather than wrapped to 0.
  const std::vector<Case> cases = {
      {"7", 7},           {"+7", 7},          {"0", 0},           {"007", 7},         {"4294967295", 4294967295u},
      {" 7", {}},         {"7 ", {}},         {"\t7", {}},        {"7\t", {}},        {"7a", {}},
      {"-7", {}},         {"-0", {}},         {"++7", {}},        {"+", {}},          {"", {}},
      {"4294967296", {}}, {"99999999999999999999", {}},           {"0x7", {}},        {std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto read = read_pipe_header(c.header);
    // The quotes make blanks and tabs visible in a failure message, and keep an empty header apart
    // from a missing one.
    std::string shown = c.header ? "\"" + *c.header + "\"" : "missing";
    if (c.number) {
      ASSERT_TRUE(read) << shown;
      EXPECT_EQ(*read, *c.number) << shown;
    } else {
      ASSERT_FALSE(read) << shown;
      EXPECT_EQ(read.error().message, "no pipe is named") << shown;
    }
  }
}

TEST(Pipes, NumbersStartAtOneAndAreNeverGivenTwice) {
  run_on_threads([]() -> asio::awaitable<void> {
    Pipes pipes(co_await asio::this_coro::executor);
    auto first = co_await open_pair(pipes, kA);
    EXPECT_EQ(first.number, 1u);
    // Closing 1 does not free its number: the next pipe is 2. Were 1 given out again at once, a
    // late send or close meant for the old pipe would reach the new one.
    pipes.close_pipe(kA, 1);
    auto second = co_await open_pair(pipes, kA);
    EXPECT_EQ(second.number, 2u);
    // Closing what is not open is no error and changes nothing.
    pipes.close_pipe(kA, 1);
    pipes.close_pipe(kA, 77);
    EXPECT_TRUE(co_await send(pipes, kA, 2, "x"));
    EXPECT_EQ(co_await read_exactly(*second.peer, 1), "x");
  });
}

TEST(Pipes, AfterTheCountWrapsNumbersStillOpenArePassedOver) {
  run_on_threads([]() -> asio::awaitable<void> {
    Pipes pipes(co_await asio::this_coro::executor);
    auto one = co_await open_pair(pipes, kA);
    auto two = co_await open_pair(pipes, kA);
    CO_ASSERT_EQ(two.number, 2u);
    pipes.close_pipe(kA, 2);
    // Puts the count one short of the largest value, so the next three pipes cross the wrap:
    // 0xFFFFFFFF, then 0, then 1, which is taken and skipped, giving 2.
    pipes.set_last_number(0xFFFFFFFE);
    auto last = co_await open_pair(pipes, kA);
    auto zero = co_await open_pair(pipes, kA);
    auto next = co_await open_pair(pipes, kA);
    EXPECT_EQ(last.number, 0xFFFFFFFFu);
    EXPECT_EQ(zero.number, 0u);
    // 1 is still open; 2 was closed before the wrap.
    EXPECT_EQ(next.number, 2u);
    // Both numbers must lead to their own sockets: 1 to the pipe from before the wrap, 2 to the
    // newest one and not to the pipe that had that number before.
    EXPECT_TRUE(co_await send(pipes, kA, 1, "one"));
    EXPECT_TRUE(co_await send(pipes, kA, 2, "two"));
    EXPECT_EQ(co_await read_exactly(*one.peer, 3), "one");
    EXPECT_EQ(co_await read_exactly(*next.peer, 3), "two");
  });
}

TEST(Pipes, BytesGoThroughAndTheEndIsOneEmptyMessage) {
  run_on_threads([]() -> asio::awaitable<void> {
    Pipes pipes(co_await asio::this_coro::executor);
    auto pipe = co_await open_pair(pipes, kA);
    co_await asio::async_write(*pipe.peer, asio::buffer(std::string("greeting\n")), asio::use_awaitable);
    // Compares the joined text, not a single message, because a stream keeps no message borders
    // and one write may arrive in several reads.
    EXPECT_TRUE(co_await until([&] { return pipe.channel->joined() == "greeting\n"; }));
    EXPECT_TRUE(co_await send(pipes, kA, pipe.number, "hello"));
    EXPECT_EQ(co_await read_exactly(*pipe.peer, 5), "hello");
    co_await asio::async_write(*pipe.peer, asio::buffer(std::string("bye")), asio::use_awaitable);
    pipe.peer->close();
    EXPECT_TRUE(co_await until([&] { return pipe.channel->ended(); }));
    auto messages = pipe.channel->messages();
    CO_ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(pipe.channel->joined(), "greeting\nbye");
    // An empty message is how the channel learns of the end, so a second one, or one in the middle
    // of the data, would be read as another end.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), std::string()), 1);
    // The entry stays until the page closes it; a send now meets the closed socket.
    auto late = co_await send(pipes, kA, pipe.number, "late");
    CO_ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "the other side stopped reading");
    pipes.close_pipe(kA, pipe.number);
    // The reader has already reported the end, so neither the failed send nor the close may add a
    // message.
    EXPECT_EQ(pipe.channel->count(), messages.size());
  });
}

TEST(Pipes, EightMebibytesEachWayArriveWholeAndInOrder) {
  run_on_threads([]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    Pipes pipes(executor);
    auto pipe = co_await open_pair(pipes, kA);
    std::string sent(8 << 20, '\0');
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(45);
    for (auto& c : sent) c = static_cast<char>(random());
    auto echoing = base::spawn(executor, echo(*pipe.peer));
    // Bodies of uneven sizes, the way a page's frames come.
    std::size_t at = 0;
    // The size grows as 1, 10, 37, 118 and so on, and the bodies are 2, 11, 38 and 119 bytes. The
    // remainder caps a body at 300000 bytes, and the added 1 keeps it from being empty, so the
    // loop always moves on.
    for (std::size_t size = 1; at < sent.size(); size = size * 3 + 7) {
      std::size_t take = std::min(size % 300000 + 1, sent.size() - at);
      auto written = co_await send(pipes, kA, pipe.number, sent.substr(at, take));
      EXPECT_TRUE(written) << written.error().message;
      at += take;
    }
    // Waits for at least the full size, not the exact size, so that surplus bytes end the wait and
    // then fail the comparison below.
    EXPECT_TRUE(co_await until([&] { return pipe.channel->joined().size() >= sent.size(); }, 120s));
    // A plain truth check, since EXPECT_EQ would print both eight-mebibyte strings on failure.
    EXPECT_TRUE(pipe.channel->joined() == sent) << "the bytes came back changed";
    for (const auto& m : pipe.channel->messages()) {
      EXPECT_LE(m.size(), kPipeReadSize);
      // The pipe is still open here, and an empty message would tell the page that it had ended.
      EXPECT_FALSE(m.empty());
    }
    pipes.close_pipe(kA, pipe.number);
    // The echo task holds a reference to the peer socket, so it is ended before the pipe's ends go
    // out of scope.
    co_await echoing.stop();
  });
}

TEST(Pipes, SendsToOnePipeTakeTurnsEachWrittenWhole) {
  run_on_threads([]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    Pipes pipes(executor);
    auto pipe = co_await open_pair(pipes, kA);
    // Bodies far larger than the socket's buffer are written in pieces; the
    // writer lock keeps another send from getting between them.
    constexpr std::size_t kBody = 1 << 20;
    constexpr int kSends = 6;
    std::atomic<int> done{0};
    std::vector<base::Task> senders;
    for (int i = 0; i < kSends; ++i) {
      senders.push_back(
          base::spawn(executor, send_counted(pipes, pipe.number, std::string(kBody, static_cast<char>('a' + i)), done)));
    }
    // Reading here is what lets the senders finish, as their bodies do not fit in the socket's
    // buffer. The total is six bodies of 1 MiB each.
    std::string got = co_await read_exactly(*pipe.peer, kBody * kSends);
    EXPECT_TRUE(co_await until([&] { return done == kSends; }));
    std::set<char> seen;
    for (std::size_t at = 0; at < got.size(); at += kBody) {
      char c = got[at];
      // From the start of each body, the first differing byte must be exactly one body further on:
      // for the body at 1048576 that is 2097152. The last body has nothing after it, so there the
      // search finds no such byte. The order in which the senders got their turn is left open.
      EXPECT_EQ(got.find_first_not_of(c, at), at + kBody == got.size() ? std::string::npos : at + kBody)
          << "a body was cut into by another at " << at;
      seen.insert(c);
    }
    // Six runs of one body's length with six different letters mean that each sender's body
    // arrived exactly once.
    EXPECT_EQ(seen.size(), std::size_t{kSends});
  });
}

TEST(Pipes, AWindowReachesOnlyItsOwnPipes) {
  run_on_threads([]() -> asio::awaitable<void> {
    Pipes pipes(co_await asio::this_coro::executor);
    auto a1 = co_await open_pair(pipes, kA);
    auto a2 = co_await open_pair(pipes, kA);
    auto b = co_await open_pair(pipes, kB);
    // Window b gets the same answer as for a pipe that is not open, so the refusal does not tell
    // it that the number is in use elsewhere.
    auto foreign = co_await send(pipes, kB, a1.number, "from b");
    CO_ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().message, "the connection is closed");
    // Nor can it close them.
    pipes.close_pipe(kB, a1.number);
    // Shows that the close asked for by b had no effect. Reading "mine" first also proves that
    // "from b" was never written to the socket.
    EXPECT_TRUE(co_await send(pipes, kA, a1.number, "mine"));
    EXPECT_EQ(co_await read_exactly(*a1.peer, 4), "mine");

    pipes.close_window_pipes(kA);
    for (auto* closed : {&a1, &a2}) {
      auto refused = co_await send(pipes, kA, closed->number, "x");
      CO_ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message, "the connection is closed");
      // The far end sees the connection go once the reader has let go too,
      // and saw nothing from b.
      EXPECT_TRUE(co_await sees_end(*closed->peer));
      // A stopped reader sends no closing message.
      EXPECT_EQ(closed->channel->count(), 0u);
    }
    // Window b's pipe must still work both ways after all of a's pipes are gone.
    EXPECT_TRUE(co_await send(pipes, kB, b.number, "still"));
    EXPECT_EQ(co_await read_exactly(*b.peer, 5), "still");
    co_await asio::async_write(*b.peer, asio::buffer(std::string("back")), asio::use_awaitable);
    EXPECT_TRUE(co_await until([&] { return b.channel->joined() == "back"; }));
  });
}

// A pipe that finished connecting after its window's pipes were closed (its
// page reloaded or its window closed meanwhile) is not entered: it ends at
// once and the answer is that the connection is closed. Other windows, and
// the window's new page, are not touched.
TEST(Pipes, APipeConnectedAfterItsPageWentIsNotEntered) {
  run_on_threads([]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    Pipes pipes(executor);
    // Does the steps of open_pair by hand, because it must pass the epoch noted earlier and must
    // hand back a refusal instead of dereferencing it. The far end goes out through peer, so that
    // the test can watch it even when registering fails.
    auto connect = [&](std::string window, std::uint64_t since, std::unique_ptr<Socket>& peer) {
      Socket ours(executor);
      peer = std::make_unique<Socket>(executor);
      asio::local::connect_pair(ours, *peer);
      auto [reader, writer] = net::detail::split_stream(std::move(ours));
      return pipes.register_pipe(std::move(window), std::nullopt, std::move(reader), std::move(writer),
                                 std::make_shared<RecordingChannel>(), since);
    };
    // Both epochs are noted before the close, as by an open that is still connecting when the page
    // goes.
    const std::uint64_t a_asked = pipes.page_epoch(kA);
    const std::uint64_t b_asked = pipes.page_epoch(kB);
    // Window a has no pipes at this point, yet the close must still move its epoch on, or the
    // stale pipe below would be let in.
    pipes.close_window_pipes(kA);

    std::unique_ptr<Socket> stale_peer, other_peer, fresh_peer;
    auto stale = connect(kA, a_asked, stale_peer);
    CO_ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message, "the connection is closed");
    // A refused pipe must let go of both halves of its socket; otherwise the far end would wait on
    // a connection nobody owns.
    EXPECT_TRUE(co_await sees_end(*stale_peer));
    auto other = connect(kB, b_asked, other_peer);
    CO_ASSERT_TRUE(other);
    // The same window is accepted again once the epoch is read after the close, so the close bars
    // old requests and not the window itself.
    auto fresh = connect(kA, pipes.page_epoch(kA), fresh_peer);
    CO_ASSERT_TRUE(fresh);
    EXPECT_TRUE(co_await send(pipes, kA, *fresh, "new page"));
    EXPECT_EQ(co_await read_exactly(*fresh_peer, 8), "new page");
    EXPECT_TRUE(co_await send(pipes, kB, *other, "b"));
    EXPECT_EQ(co_await read_exactly(*other_peer, 1), "b");
  });
}

TEST(LocalSend, ItsRefusalsComeInOrderAndChangeNothing) {
  run_on_threads([]() -> asio::awaitable<void> {
    Pipes pipes(co_await asio::this_coro::executor);
    auto pipe = co_await open_pair(pipes, kA);
    struct Case {
      std::optional<std::string> header;
      std::optional<std::string> body;
      std::string refusal;
    };
    // The checks run in the order header, body, pipe. The first row fails on both header and body
    // and is told about the header; "99" without a body is told about the bytes, and only with a
    // body does the missing pipe count.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "no pipe is named"},
        {"1a", "x", "no pipe is named"},
        // A JSON call with a good header: even for a pipe that does not exist.
        {"1", std::nullopt, "bytes are expected"},
        {"99", std::nullopt, "bytes are expected"},
        {"99", "x", "the connection is closed"},
    };
    for (const auto& c : cases) {
      auto answer = co_await local_send(pipes, kA, c.header, c.body);
      CO_ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message, c.refusal);
    }
    // The table is new, so the pipe opened above is number 1, and "+1" names it. It still works
    // after all the refusals.
    EXPECT_TRUE(co_await local_send(pipes, kA, "+1", std::string("ok")));
    EXPECT_EQ(co_await read_exactly(*pipe.peer, 2), "ok");
  });
}

// A session whose open state the test can switch by hand. The preview lookup may ask only for that
// state here, since open_stream answers with nothing but an error.
class StandInSession : public RemoteSession {
 public:
  bool open = true;
  bool is_open() const override { return open; }
  asio::awaitable<Result<net::SessionStream, net::StreamError>> open_stream(Bytes) const override {
    co_return net::StreamError::disconnected();
  }
  asio::awaitable<void> ended() const override { co_await base::never(); }
};

TEST(Pipes, APreviewGetsOnlyItsWindowsOpenRemotePipeToThatComputer) {
  run_on_threads([]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    Pipes pipes(executor);
    auto local = co_await open_pair(pipes, kA);
    auto session = std::make_shared<StandInSession>();
    auto remote_to = [&](std::string window, std::shared_ptr<RemoteSession> s) {
      // The far socket closes when this lambda returns. The remote pipe is still found below,
      // because its entry stays in the table until the window closes it.
      Socket ours(executor), theirs(executor);
      asio::local::connect_pair(ours, theirs);
      auto [reader, writer] = net::detail::split_stream(std::move(ours));
      return *pipes.register_pipe(std::move(window), RemotePipe{"c1", std::move(s)}, std::move(reader),
                                  std::move(writer), std::make_shared<RecordingChannel>());
    };
    auto remote = remote_to(kA, session);
    auto closing = std::make_shared<StandInSession>();
    auto closed_remote = remote_to(kA, closing);
    // Switched off only after the pipe was entered, so the lookup has to ask the session at the
    // time of the call and not rely on its state at registration.
    closing->open = false;
    struct Case {
      std::string name;
      std::string window;
      std::string computer;
      std::uint32_t number;
      bool found;
    };
    // Each refused row differs from the first in one point only, so a failure names the check that
    // is missing.
    const std::vector<Case> cases = {
        {"its own remote pipe", kA, "c1", remote, true},
        {"a local pipe", kA, "c1", local.number, false},
        {"another window's pipe", kB, "c1", remote, false},
        {"another computer", kA, "c2", remote, false},
        {"a computer id differing in case", kA, "C1", remote, false},
        {"a session that has closed", kA, "c1", closed_remote, false},
        {"no such pipe", kA, "c1", 999, false},
    };
    for (const auto& c : cases) {
      auto found = pipes.pipe_for_preview(c.window, c.computer, c.number);
      EXPECT_EQ(found != nullptr, c.found) << c.name;
      if (c.found) {
        // The pointer must be the very session that was registered, not just some session.
        EXPECT_EQ(found, session) << c.name;
      }
    }
  });
}

TEST(LocalOpen, WithNoDaemonItAnswersNotRunningAndTakesNoNumber) {
  TempHome home;
  // Set before run_on_threads starts its threads, since changing the environment while other
  // threads read it is unsafe. The temporary home keeps the test away from a daemon that may be
  // running on the machine.
  ScopedEnv corvanel_home("CORVANEL_HOME", home.paths().home.string());
  std::filesystem::create_directories(home.paths().home);
  run_on_threads([]() -> asio::awaitable<void> {
    Pipes pipes(co_await asio::this_coro::executor);
    auto channel = std::make_shared<RecordingChannel>();
    auto opened = co_await local_open(pipes, kA, channel);
    CO_ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "Corvanel is not running");
    EXPECT_EQ(channel->count(), 0u);
    auto first = co_await open_pair(pipes, kA);
    // Had the failed open used up a number, this pipe would be 2.
    EXPECT_EQ(first.number, 1u);
  });
}

}  // namespace
}  // namespace corvanel::desktop
