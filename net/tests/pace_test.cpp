/*
 * Runs paced sends over pairs of real sessions and checks when a piece goes, how long it is held
 * and which outcome comes back. `paced_send` asks the `PaceControl` inside a `Pace` for room,
 * waits on a watched `FlowStatus` while there is none, and adds a piece to `sent_total` only if it
 * was sent. The held cases use a manual clock and statuses published by hand; the tests at the end
 * use the system clock and the stream's own flow status. After a change by hand the io_context
 * must run, or the waiting coroutine doesn't see it.
 */
#include "net/pace.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <vector>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "base/watch.hpp"
#include "net/pieces.hpp"
#include "net/tests/session_fixture.hpp"

namespace corvanel::net {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A real stream between two sessions on the manual clock, and one paced
// piece on it whose flow status the test publishes by hand.
struct PacedPiece {
  asio::io_context io;
  base::ManualClock clock;
  std::optional<testing::SessionPair> sessions;
  std::optional<SessionStream> ours;
  std::optional<Bytes> arrived;
  std::optional<base::WatchSender<FlowStatus>> flow;
  std::optional<Pace> pace;
  std::optional<PaceOutcome> outcome;

  // `in_flight` bytes count as sent and not yet credited.
  PacedPiece(PaceSettings settings, std::uint64_t in_flight) {
    sessions.emplace(testing::connect_sessions(io, clock));
    // The test keeps the sending end and the `Pace` gets the receiving end, so dropping `flow`
    // later looks to the pace like a stream that has gone.
    auto [sender, receiver] = base::make_watch(FlowStatus{});
    flow.emplace(std::move(sender));
    pace.emplace(settings, std::move(receiver), clock);
    if (in_flight > 0) pace->control.sent(in_flight, clock.now());
    // Both coroutines outlive the constructor and reach the members through `this`, so the object
    // must stay at its address while they run.
    asio::co_spawn(
        io,
        [this]() -> asio::awaitable<void> {
          auto opened = co_await sessions->computer.request_stream({});
          if (!opened) co_return;
          ours.emplace(std::move(*opened));
          outcome = co_await paced_send(*pace, ours->writer(), Bytes(4097, 'p'));
        },
        asio::detached);
    asio::co_spawn(
        io,
        [this]() -> asio::awaitable<void> {
          auto theirs = co_await sessions->device.accept_stream();
          if (!theirs) co_return;
          auto event = co_await theirs->stream.stream_recv();
          if (event && std::holds_alternative<StreamData>(*event))
            arrived = std::get<StreamData>(*event).bytes;
        },
        asio::detached);
    settle();
  }

  // Closing the stream and sessions first, then running the io_context, lets waiting coroutines
  // finish while the members they use still exist. Plain member destruction would start with
  // `outcome` and `pace`.
  ~PacedPiece() {
    ours.reset();
    sessions.reset();
    io.run_for(milliseconds(200));
  }

  // Lets the sessions and the sockets do what they can right now.
  void settle() {
    // This is about 25 ms of real time. The manual clock stands still meanwhile, so settling uses
    // up none of a wait limit.
    for (int i = 0; i < 5; ++i) io.run_for(milliseconds(5));
  }

  void advance(seconds by) {
    clock.advance(by);
    settle();
  }
};

TEST(PacedSend, GivesUpAfterTheWaitLimitWithoutAChange) {
  struct Case {
    const char* owner;
    PaceSettings settings;
    seconds limit;
  };
  for (const Case& c : {Case{"control and chat streams", kControlPace, seconds(90)},
                        Case{"port streams", kPortPace, seconds(3600)}}) {
    SCOPED_TRACE(c.owner);
    PacedPiece held(c.settings, 80000);
    EXPECT_TRUE(held.pace->control.limited);
    // Stops one second short of the limit, so that the next step proves the limit to the second
    // from both sides.
    held.advance(c.limit - seconds(1));
    EXPECT_FALSE(held.outcome);
    held.advance(seconds(1));
    EXPECT_EQ(held.outcome, PaceOutcome::GaveUp);
    EXPECT_FALSE(held.arrived);
    // The held 4097 bytes are not counted: the total is still what the constructor put in.
    EXPECT_EQ(held.pace->control.sent_total, 80000u);
  }
}

TEST(PacedSend, AChangeThatLeavesItHeldStartsAFreshWait) {
  PacedPiece held(kControlPace, 80000);
  held.advance(seconds(89));
  held.flow->send(FlowStatus{1000, 1000, 0});  // 79000 still in flight: held
  held.settle();
  // 178 s have passed since the piece was first held, but 89 s since the change, so the 90 s limit
  // is not reached yet.
  held.advance(seconds(89));
  EXPECT_FALSE(held.outcome);
  held.advance(seconds(1));
  EXPECT_EQ(held.outcome, PaceOutcome::GaveUp);
}

TEST(PacedSend, SendsOnceTheCreditMakesRoomAndRecordsTheSample) {
  PacedPiece held(kControlPace, 80000);
  held.advance(seconds(3));
  EXPECT_FALSE(held.outcome);
  // 40000 bytes stay in flight, and with the piece that makes 44097.
  held.flow->send(FlowStatus{40000, 65536, 0});
  held.settle();
  EXPECT_EQ(held.outcome, PaceOutcome::Sent);
  EXPECT_EQ(held.arrived, Bytes(4097, 'p'));
  EXPECT_EQ(held.pace->control.sent_total, 84097u);
  // A sample leaves once the credit reaches its cumulative total. The first stands at 80000 and
  // the credit at 40000, so both remain.
  ASSERT_EQ(held.pace->control.samples.size(), 2u);  // the credit has not reached the first yet
  EXPECT_EQ(held.pace->control.samples.back().sent_total, 84097u);
}

TEST(PacedSend, FailsWhenTheFlowStatusIsGone) {
  PacedPiece held(kControlPace, 80000);
  // Destroys the sending end of the watch. The piece is still held, and with no further status
  // possible the wait ends at once instead of running to its limit.
  held.flow.reset();
  held.settle();
  EXPECT_EQ(held.outcome, PaceOutcome::Failed);
}

TEST(PacedSend, FailsWhenTheSendFailsAndRecordsNothing) {
  asio::io_context io;
  base::ManualClock clock;
  testing::run(io, [&]() -> asio::awaitable<void> {
    auto sessions = testing::connect_sessions(io, clock);
    auto opened = co_await sessions.computer.request_stream({});
    EXPECT_TRUE(opened.ok());
    // gtest's ASSERT macros use a plain `return`, which a coroutine can't have, so the check is an
    // EXPECT followed by `co_return`.
    if (!opened) co_return;
    StreamWriter writer = opened->writer();
    sessions.computer.close_session();
    auto [sender, receiver] = base::make_watch(FlowStatus{});
    Pace pace(kControlPace, std::move(receiver), clock);
    // Reads until the stream ends, so the close has reached it before the send below is tried.
    while (co_await opened->stream_recv()) {
    }
    EXPECT_EQ(co_await paced_send(pace, writer, Bytes(10, 'x')), PaceOutcome::Failed);
    EXPECT_EQ(pace.control.sent_total, 0u);
  });
}

// Through the session handle: the piece reaches the peer's stream and is
// recorded; a stream the session no longer has fails and records nothing.
TEST(PacedStreamSend, SendsOnTheStreamByIdAndFailsOnAClosedOne) {
  asio::io_context io;
  base::SystemClock clock;
  testing::run(io, [&]() -> asio::awaitable<void> {
    auto sessions = testing::connect_sessions(io, clock);
    auto ours = co_await sessions.computer.request_stream({});
    auto theirs = co_await sessions.device.accept_stream();
    EXPECT_TRUE(ours.ok() && theirs);
    if (!ours || !theirs) co_return;
    Pace pace(kControlPace, ours->flow(), clock);
    EXPECT_EQ(co_await paced_stream_send(pace, sessions.computer, ours->id(), Bytes(10, 'x')), PaceOutcome::Sent);
    EXPECT_EQ(pace.control.sent_total, 10u);
    auto event = co_await theirs->stream.stream_recv();
    EXPECT_TRUE(event && std::holds_alternative<StreamData>(*event) &&
                std::get<StreamData>(*event).bytes == Bytes(10, 'x'));
    // An id the session never handed out stands for a closed stream.
    EXPECT_EQ(co_await paced_stream_send(pace, sessions.computer, ours->id() + 100, Bytes(5, 'y')),
              PaceOutcome::Failed);
    EXPECT_EQ(pace.control.sent_total, 10u);
  });
}

// The 7 makes neighbouring bytes differ and `m` shifts the whole pattern, so messages 0 to 15
// start with 'a' to 'p' and a swapped or lost piece shows. Letters also keep an unmarked last
// piece from looking like a marked one.
Bytes message_number(std::size_t m, std::size_t size) {
  Bytes message(size);
  for (std::size_t i = 0; i < size; ++i)
    message[i] = static_cast<std::uint8_t>('a' + (i * 7 + m) % 26);
  return message;
}

TEST(PacedSend, SixtyFourMebibytesBetweenTwoSessionsArriveWholeAndInOrder) {
  constexpr std::size_t kMessages = 16;
  constexpr std::size_t kMessageSize = 4 << 20;
  asio::io_context io;
  base::SystemClock clock;
  std::size_t received = 0;
  std::size_t in_order = 0;
  std::uint64_t sent_total = 0;

  testing::run(io, [&]() -> asio::awaitable<void> {
    auto sessions = testing::connect_sessions(io, clock);
    auto ours = co_await sessions.computer.request_stream({});
    auto theirs = co_await sessions.device.accept_stream();
    EXPECT_TRUE(ours.ok() && theirs);
    if (!ours || !theirs) co_return;

    // Sender and reader must run side by side: the messages are far larger than the window, so
    // sending all of them before reading would stall.
    auto read_all = [&]() -> asio::awaitable<void> {
      Bytes pending;
      while (received < kMessages) {
        auto event = co_await theirs->stream.stream_recv();
        if (!event || !std::holds_alternative<StreamData>(*event)) break;
        Bytes& piece = std::get<StreamData>(*event).bytes;
        // Credits the piece as it arrived, mark included, because the sender counts the mark too.
        theirs->stream.ack(piece.size());
        if (auto message = join_pieces(pending, std::move(piece))) {
          // `received` is the number of the message expected next, so one that is whole but out of
          // place doesn't count.
          if (*message == message_number(received, kMessageSize)) ++in_order;
          ++received;
        }
      }
    };
    base::Task reader = base::spawn(co_await asio::this_coro::executor, read_all());

    Pace pace(kControlPace, ours->flow(), clock);
    for (std::size_t m = 0; m < kMessages; ++m) {
      Bytes message = message_number(m, kMessageSize);
      EXPECT_EQ(co_await send_in_pieces(pace, ours->writer(), message), PaceOutcome::Sent);
    }
    // Copied out because `pace` ends with this coroutine.
    sent_total = pace.control.sent_total;
    co_await reader.join();
  });

  EXPECT_EQ(received, kMessages);
  EXPECT_EQ(in_order, kMessages);
  // Each message is cut into 1024 pieces of 4096 bytes, and all but the last carry a one-byte
  // mark: 4194304 + 1023 bytes, times 16.
  EXPECT_EQ(sent_total, kMessages * (kMessageSize + kMessageSize / kPieceSize - 1));
}

}  // namespace
}  // namespace corvanel::net
