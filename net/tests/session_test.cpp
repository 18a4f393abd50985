/*
 * Exercises multiplexed sessions with both ends in one process, comparing stream events rendered
 * as text: "data:...", "closed", "reset:..." and "end". The functional cases each run a main
 * coroutine that plays both sides, so an awaited send has to complete before that coroutine can
 * read it at the far end. Where the exact bytes or a broken peer matter, a raw peer replaces one
 * session and writes its own frames. The path cases add a second carrier beside the first and
 * check that traffic moves between them without loss. The timing cases drive a manual clock
 * through two fixtures that advance time and then run the handlers this made ready, so keep-alives
 * can be counted exactly.
 */
#include "net/session.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <functional>
#include <thread>

#include "base/task.hpp"
#include "net/tests/session_fixture.hpp"

namespace corvanel::net {
namespace {

using namespace std::chrono_literals;
using namespace corvanel::net::testing;

// Records a failed result as a non-fatal test failure carrying its message, and returns false so
// that the caller can leave by co_return. The fatal ASSERT macros expand to a plain return, which
// a coroutine body may not contain.
template <class T>
bool fine(const Result<T, StreamError>& result) {
  if (result) return true;
  ADD_FAILURE() << result.error().message();
  return false;
}

// Ids follow the role: the computer's streams get even ids and the device's get odd ones, each
// side counting up by two. The computer's opens therefore yield 2 and then 4 although the device
// opened 1 in between, and the two sides cannot collide without agreeing on ids first.
TEST(Session, StreamsOpenFromBothSidesWithIdsByRoleAndCarryDataBothWays) {
  asio::io_context io;
  base::SystemClock clock;
  run(io, [&]() -> asio::awaitable<void> {
    auto pair = connect_sessions(io, clock);
    auto from_computer = co_await pair.computer.request_stream(text("c-open"));
    auto from_device = co_await pair.device.request_stream(text("d-open"));
    auto second = co_await pair.computer.request_stream({});
    if (!fine(from_computer) || !fine(from_device) || !fine(second)) co_return;
    EXPECT_EQ(from_computer->id(), 2u);
    EXPECT_EQ(from_device->id(), 1u);
    EXPECT_EQ(second->id(), 4u);

    // Streams are accepted in the order in which the peer opened them, so the device sees 2 before
    // 4. The opens above had already succeeded before anything was accepted.
    auto at_device = co_await pair.device.accept_stream();
    auto at_computer = co_await pair.computer.accept_stream();
    auto second_at_device = co_await pair.device.accept_stream();
    if (!at_device || !at_computer || !second_at_device) {
      ADD_FAILURE();
      co_return;
    }
    EXPECT_EQ(at_device->stream.id(), 2u);
    EXPECT_EQ(at_device->payload, text("c-open"));
    EXPECT_EQ(at_computer->stream.id(), 1u);
    EXPECT_EQ(at_computer->payload, text("d-open"));
    EXPECT_EQ(second_at_device->stream.id(), 4u);

    // All three sends complete before any receive starts, so the data waits at the receiving end.
    // The second goes through a separate writer handle and still arrives on the same stream, id 1.
    EXPECT_TRUE(fine(co_await from_computer->stream_send(text("to the device"))));
    EXPECT_TRUE(fine(co_await at_computer->stream.writer().writer_send(text("to the device too"))));
    EXPECT_TRUE(fine(co_await from_device->stream_send(text("to the computer"))));
    EXPECT_EQ(describe(co_await at_device->stream.stream_recv()), "data:to the device");
    EXPECT_EQ(describe(co_await from_device->stream_recv()), "data:to the device too");
    EXPECT_EQ(describe(co_await at_computer->stream.stream_recv()), "data:to the computer");

    // Dropping a handle closes its stream at both ends.
    { auto dropped = std::move(*from_computer); }
    EXPECT_EQ(describe(co_await at_device->stream.stream_recv()), "closed");
    // The closing event is delivered once; reads after it report the end instead of repeating it
    // or waiting.
    EXPECT_EQ(describe(co_await at_device->stream.stream_recv()), "end");

    // A reset reaches the peer with its reason; the stream is gone for both.
    second_at_device->stream.reset_stream("not wanted");
    EXPECT_EQ(describe(co_await second->stream_recv()), "reset:not wanted");
    EXPECT_EQ(describe(co_await second->stream_recv()), "end");
    auto late = co_await second->stream_send(text("late"));
    // An unexpected success maps to the empty string, so the comparison fails without asking a
    // successful result for its error. The text is "stream closed" because the session itself is
    // still up; a lost session gives "connection lost".
    EXPECT_EQ(late ? "" : late.error().message(), "stream closed");

    pair.computer.close_session();
    pair.device.close_session();
  });
}

TEST(Session, AReaderTakenFromAStreamReceivesWhileTheStreamSendsAndResets) {
  asio::io_context io;
  base::SystemClock clock;
  run(io, [&]() -> asio::awaitable<void> {
    auto pair = connect_sessions(io, clock);
    auto opened = co_await pair.device.request_stream({});
    if (!fine(opened)) co_return;
    auto accepted = co_await pair.computer.accept_stream();
    if (!accepted) {
      ADD_FAILURE();
      co_return;
    }
    // Receiving moves to the separate reader, while the stream object keeps sending and resetting.
    // Both still refer to the same stream, as the reads below show.
    StreamReader reader = accepted->stream.take_reader();
    EXPECT_TRUE(fine(co_await opened->stream_send(text("to the reader"))));
    EXPECT_EQ(describe(co_await reader.reader_recv()), "data:to the reader");
    EXPECT_TRUE(fine(co_await accepted->stream.stream_send(text("from the stream"))));
    EXPECT_EQ(describe(co_await opened->stream_recv()), "data:from the stream");

    accepted->stream.reset_stream("done here");
    EXPECT_EQ(describe(co_await opened->stream_recv()), "reset:done here");
    // The end that resets sees a plain "closed" on its own reader; the reason goes to the peer
    // alone. This differs from the end of a whole session, where local streams too receive a reset
    // with the reason.
    EXPECT_EQ(describe(co_await reader.reader_recv()), "closed");
    EXPECT_EQ(describe(co_await reader.reader_recv()), "end");

    pair.computer.close_session();
    pair.device.close_session();
  });
}

// Acknowledgements a reader makes one after another, before the session
// task runs again, go back to the peer as one WINDOW with their sum; one made
// alone still goes back by itself.
TEST(Session, AcknowledgementsQueuedTogetherGoBackInOneWindow) {
  asio::io_context io;
  base::SystemClock clock;
  run(io, [&]() -> asio::awaitable<void> {
    auto [near, far] = socket_pair(io);
    auto channels = handshake();
    Session session =
        start_session(io.get_executor(), clock, stream_carrier(std::move(near)), std::move(channels.computer), 1);
    RawPeer peer(std::move(far), std::move(channels.device));
    // The raw peer holds the device half of the handshake, so it has to open an odd id.
    co_await peer.send_frame(1, mux::FrameKind::Open, {});
    auto theirs = co_await session.accept_stream();
    if (!theirs) {
      ADD_FAILURE();
      co_return;
    }
    // Decodes one WINDOW frame of nine bytes: the kind is at index 4 and the credit fills indexes
    // 5 to 8, highest byte first. For 30000 these are 0, 0, 117 and 48, since 117 * 256 + 48 =
    // 30000. The bytes are widened before the shift so that a high first byte cannot overflow a
    // signed int. The first four bytes are not checked.
    auto next_window = [&]() -> asio::awaitable<std::string> {
      auto frame = co_await peer.next_frame();
      if (!frame || frame->size() != 9 || (*frame)[4] != std::uint8_t(mux::FrameKind::Window)) co_return "no window";
      const std::uint32_t credit = std::uint32_t((*frame)[5]) << 24 | std::uint32_t((*frame)[6]) << 16 |
                                   std::uint32_t((*frame)[7]) << 8 | (*frame)[8];
      co_return "window " + std::to_string(credit);
    };

    for (int i = 0; i < 3; ++i) co_await peer.send_frame(1, mux::FrameKind::Data, Bytes(10000, 'x'));
    // All three messages are taken before the first acknowledgement, so that no receive can
    // suspend between the acknowledgements and let the session task run.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(co_await theirs->stream.stream_recv());
    // `ack` is not awaited, so this loop has no suspension point and the three amounts are still
    // pending together when the session task next runs: 3 * 10000 = 30000.
    for (int i = 0; i < 3; ++i) theirs->stream.ack(10000);
    EXPECT_EQ(co_await next_window(), "window 30000");

    // The await on the previous window let the session task run, so this acknowledgement starts
    // from zero; a sum that was not cleared would show up as 40000.
    co_await peer.send_frame(1, mux::FrameKind::Data, Bytes(10000, 'y'));
    EXPECT_TRUE(co_await theirs->stream.stream_recv());
    theirs->stream.ack(10000);
    EXPECT_EQ(co_await next_window(), "window 10000");
    session.close_session();
    peer.close();
  });
}

// Credit comes back through `ack`, not through reading. The steps below fill a window, queue a
// second writer behind the blocked one, release both with one acknowledgement, and finally reset a
// stream that has a send waiting.
TEST(Session, FlowControlHoldsAStreamAtItsWindowUntilThePeerAcknowledges) {
  asio::io_context io;
  base::SystemClock clock;
  run(io, [&]() -> asio::awaitable<void> {
    auto pair = connect_sessions(io, clock);
    auto sending = co_await pair.device.request_stream({});
    if (!fine(sending)) co_return;
    auto receiving = co_await pair.computer.accept_stream();
    if (!receiving) {
      ADD_FAILURE();
      co_return;
    }

    // A round trip on a stream of its own: whatever could move has moved.
    auto probe = co_await pair.device.request_stream({});
    if (!fine(probe)) co_return;
    auto probe_peer = co_await pair.computer.accept_stream();
    // The ping runs from the computer to the device, the direction in which acknowledgements for
    // the held stream travel. It has its own stream and so its own window, which is why the full
    // one cannot block it.
    auto round_trip = [&]() -> asio::awaitable<void> {
      (void)co_await probe_peer->stream.stream_send(text("ping"));
      (void)co_await probe->stream_recv();
    };

    // Four messages of 60000 bytes fit the 262144-byte window, the fifth does not.
    int sent = 0;
    // The writer and the counter are parameters, not captures: parameters are kept in the
    // coroutine's frame, whereas captures would vanish with the temporary lambda at the end of
    // this statement. `sent` is held by reference, so the task has to be joined while that
    // variable lives.
    auto first_writer =
        base::spawn(io.get_executor(), [](StreamWriter writer, int& sent) -> asio::awaitable<void> {
          for (int i = 0; i < 5; ++i) {
            if (!co_await writer.writer_send(Bytes(60000, std::uint8_t('a' + i)))) co_return;
            ++sent;
          }
        }(sending->writer(), sent));
    // Each message is filled with its own letter, 'a' to 'd' here, so a lost or reordered one
    // shows as a mismatch.
    for (int i = 0; i < 4; ++i) {
      auto event = co_await receiving->stream.stream_recv();
      EXPECT_TRUE(event && std::get<StreamData>(*event).bytes == Bytes(60000, std::uint8_t('a' + i)));
    }
    co_await round_trip();
    // The four messages use 240000 of 262144 bytes and leave 22144, too few for the next 60000.
    // They have all been received by now, so this also shows that reading alone gives no credit
    // back.
    EXPECT_EQ(sent, 4);

    // A small send queues behind the held one although it would fit.
    bool small_sent = false;
    // These five bytes would fit the 22144 still free. Letting them pass would put them ahead of
    // the fifth message and break the stream's order.
    auto second_writer =
        base::spawn(io.get_executor(), [](StreamWriter writer, bool& done) -> asio::awaitable<void> {
          done = bool(co_await writer.writer_send(text("small")));
        }(sending->writer(), small_sent));
    co_await round_trip();
    EXPECT_FALSE(small_sent);

    // Returns all 240000 bytes at once, which covers the waiting 60000 and the five bytes behind
    // it. They then have to arrive in the order in which they were queued.
    receiving->stream.ack(4 * 60000);
    auto fifth = co_await receiving->stream.stream_recv();
    EXPECT_TRUE(fifth && std::get<StreamData>(*fifth).bytes == Bytes(60000, 'e'));
    EXPECT_EQ(describe(co_await receiving->stream.stream_recv()), "data:small");
    // Receiving the data does not prove that the writers have resumed and stored their results, so
    // both are joined before `sent` and `small_sent` are read.
    co_await first_writer.join();
    co_await second_writer.join();
    EXPECT_EQ(sent, 5);
    EXPECT_TRUE(small_sent);

    // Sends held when the stream is reset are answered "stream closed" and never sent.
    auto doomed = co_await pair.device.request_stream({});
    if (!fine(doomed)) co_return;
    auto doomed_peer = co_await pair.computer.accept_stream();
    // A new stream starts with a full window whatever the first one has used, so four messages go
    // out again without an acknowledgement.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(fine(co_await doomed->stream_send(Bytes(60000, 'x'))));
    // Empty means that the send has not been answered yet. That keeps a send still waiting apart
    // from one that has finished with an error.
    std::optional<Result<void, StreamError>> held;
    auto held_writer =
        base::spawn(io.get_executor(), [](StreamWriter writer, auto& held) -> asio::awaitable<void> {
          held.emplace(co_await writer.writer_send(Bytes(60000, 'y')));
        }(doomed->writer(), held));
    co_await round_trip();
    EXPECT_FALSE(held.has_value());
    doomed->reset_stream("giving up");
    // The join also shows that the reset wakes the waiting send; if it did not, the test would
    // hang here.
    co_await held_writer.join();
    EXPECT_TRUE(held && !*held && held->error().message() == "stream closed");
    // Data sent before the reset is still delivered, in order and ahead of the reset event. The
    // fifth message never got credit, so the event after these four has to be the reset.
    for (int i = 0; i < 4; ++i) {
      auto event = co_await doomed_peer->stream.stream_recv();
      EXPECT_TRUE(event && std::holds_alternative<StreamData>(*event));
    }
    EXPECT_EQ(describe(co_await doomed_peer->stream.stream_recv()), "reset:giving up");

    pair.computer.close_session();
    pair.device.close_session();
  });
}

// The computer's session against a raw peer: one stream opened from each
// side, then `trigger`; both streams must end with `reason`.
struct EndCase {
  // Given without the "reset:" prefix that `describe` adds; it also labels the failures of its
  // case.
  std::string reason;
  // Called once, with both streams open, and awaited to its end. The lambdas in the table capture
  // nothing, and the references they receive outlive the await.
  std::function<asio::awaitable<void>(Session&, RawPeer&)> trigger;
};

TEST(Session, EveryOpenStreamReceivesTheEndReason) {
  // The cases fail at successive layers. Plain text sent raw is stopped at decryption. Three
  // sealed bytes pass that step but are too short to hold the kind byte at index 4. A well-formed
  // frame can still break the rules for ids.
  const EndCase cases[] = {
      {"ended here",
       [](Session& s, RawPeer&) -> asio::awaitable<void> {
         // The call itself is not awaited; the co_return after it is what makes this lambda a
         // coroutine.
         s.close_session();
         co_return;
       }},
      {"access revoked",
       [](Session& s, RawPeer&) -> asio::awaitable<void> {
         s.revoke();
         co_return;
       }},
      {"connection closed",
       [](Session&, RawPeer& p) -> asio::awaitable<void> {
         // No frame announces this end, so the session has to notice that the carrier is gone.
         p.hang_up();
         co_return;
       }},
      {"protocol violation: messages out of count",
       [](Session&, RawPeer& p) -> asio::awaitable<void> { co_await p.send_raw(resume_message(5, 0)); }},
      {"noise: decrypt error",
       [](Session&, RawPeer& p) -> asio::awaitable<void> { co_await p.send_raw(text("not encrypted")); }},
      {"protocol violation: short frame",
       [](Session&, RawPeer& p) -> asio::awaitable<void> { co_await p.send_sealed(Bytes(3, 0)); }},
      {"protocol violation: peer opened a stream id that is not its own",
       [](Session&, RawPeer& p) -> asio::awaitable<void> {
         // Even ids belong to the computer, whose session is the one under test, so a peer in the
         // device's role may not open 2.
         co_await p.send_frame(2, mux::FrameKind::Open, Bytes());
       }},
      {"message of 71681 bytes is over the limit",
       [](Session&, RawPeer& p) -> asio::awaitable<void> { co_await p.send_raw(Bytes(), 71681); }},
  };
  // Each trigger ends its session for good, so every case builds its own context, sockets and
  // handshake.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    asio::io_context io;
    base::SystemClock clock;
    run(io, [&]() -> asio::awaitable<void> {
      auto [near, far] = socket_pair(io);
      auto channels = handshake();
      Session session = start_session(io.get_executor(), clock, stream_carrier(std::move(near)),
                                      std::move(channels.computer), 1);
      RawPeer peer(std::move(far), std::move(channels.device));
      // Taken while the session is alive, so that the last check can show that a watcher from
      // before the end is released and does not wait forever.
      auto status = session.status();

      auto ours = co_await session.request_stream({});
      if (!fine(ours)) co_return;
      co_await peer.send_frame(1, mux::FrameKind::Open, text("theirs"));
      auto theirs = co_await session.accept_stream();
      if (!theirs) {
        ADD_FAILURE();
        co_return;
      }

      co_await c.trigger(session, peer);
      // Both the stream opened here and the one opened by the peer have to get the reason, exactly
      // once, and then report the end.
      for (SessionStream* stream : {&*ours, &theirs->stream}) {
        EXPECT_EQ(describe(co_await stream->stream_recv()), "reset:" + c.reason);
        EXPECT_EQ(describe(co_await stream->stream_recv()), "end");
      }
      // After the end every handle sees the session gone.
      auto send = co_await ours->stream_send(text("late"));
      EXPECT_EQ(send ? "" : send.error().message(), "connection lost");
      auto open = co_await session.request_stream({});
      EXPECT_EQ(open ? "" : open.error().message(), "connection lost");
      EXPECT_FALSE(co_await session.accept_stream());
      // False tells a watcher that no further status will come, which lets a loop waiting on
      // changes finish.
      EXPECT_FALSE(co_await status.changed());
      peer.close();
    });
  }
}

TEST(Session, APeerThatEndsOrDropsEverythingEndsTheSessionHere) {
  asio::io_context io;
  base::SystemClock clock;
  run(io, [&]() -> asio::awaitable<void> {
    // The device ends its session: its streams see "ended here", ours "connection closed".
    auto pair = connect_sessions(io, clock);
    auto device_stream = co_await pair.device.request_stream({});
    if (!fine(device_stream)) co_return;
    auto computer_stream = co_await pair.computer.accept_stream();
    pair.device.close_session();
    // The closing side gets its own reason, while the other side sees nothing but the carrier
    // going away. The reason is not passed on to the peer.
    EXPECT_EQ(describe(co_await device_stream->stream_recv()), "reset:ended here");
    EXPECT_EQ(describe(co_await computer_stream->stream.stream_recv()), "reset:connection closed");

    // The device drops every handle: the session ends, and the peer gets
    // the streams' CLOSE frames before the carrier goes.
    auto second = connect_sessions(io, clock);
    auto kept = co_await second.device.request_stream({});
    if (!fine(kept)) co_return;
    auto kept_peer = co_await second.computer.accept_stream();
    auto other = co_await second.computer.request_stream({});
    if (!fine(other)) co_return;
    // A stream accepted from the peer keeps the session alive just as one opened here does, so
    // both handles have to go before the session ends.
    auto other_peer = co_await second.device.accept_stream();
    { auto gone = std::move(second.device); }
    // The session goes on while a stream handle lives.
    EXPECT_TRUE(fine(co_await kept->stream_send(text("still here"))));
    EXPECT_EQ(describe(co_await kept_peer->stream.stream_recv()), "data:still here");
    { auto gone = std::move(*kept); }
    { auto gone = std::move(*other_peer); }
    EXPECT_EQ(describe(co_await kept_peer->stream.stream_recv()), "closed");
    // Had the carrier gone first, these two reads would give "reset:connection closed", as in the
    // first half of the test.
    EXPECT_EQ(describe(co_await other->stream_recv()), "closed");
    EXPECT_FALSE(co_await second.computer.accept_stream());
  });
}

TEST(Session, AStreamThePeerOpensAfterTheSessionHandleIsGoneIsClosedAtOnce) {
  asio::io_context io;
  base::SystemClock clock;
  run(io, [&]() -> asio::awaitable<void> {
    auto pair = connect_sessions(io, clock);
    // This stream keeps the computer's session running once its handle is dropped below. Without
    // it the whole session would end, and the device would see a lost connection instead of one
    // closed stream.
    auto keeper = co_await pair.computer.request_stream({});
    if (!fine(keeper)) co_return;
    { auto gone = std::move(pair.computer); }
    // Opening succeeds although no one is left to accept; the refusal arrives afterwards as the
    // stream's first event.
    auto opened = co_await pair.device.request_stream(text("anyone?"));
    if (!fine(opened)) co_return;
    EXPECT_EQ(describe(co_await opened->stream_recv()), "closed");
    pair.device.close_session();
  });
}

// --- the peer-to-peer path ---

class FlagGuard : public PathGuard {
 public:
  // The flag is shared, so the test can still read it after the session has destroyed the guard.
  explicit FlagGuard(std::shared_ptr<bool> dropped) : dropped_(std::move(dropped)) {}
  // Destruction is the signal: the flag turns true when the owner lets the guard go, whichever way
  // the path ended.
  ~FlagGuard() override { *dropped_ = true; }

 private:
  std::shared_ptr<bool> dropped_;
};

// Messages both ways, each end checking that it got them all in order.
asio::awaitable<void> exchange(SessionStream& a, SessionStream& b, const std::string& tag) {
  // All hundred messages are sent before any is read. None is acknowledged, which works because
  // the amounts are small: the four rounds of the path test put 1460 bytes each way on a stream
  // whose window is 262144.
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(fine(co_await a.stream_send(text(tag + std::to_string(i)))));
    EXPECT_TRUE(fine(co_await b.stream_send(text(tag + std::to_string(i)))));
  }
  for (SessionStream* stream : {&a, &b}) {
    // The tag differs from round to round, so a message left over from an earlier carrier, or
    // delivered twice, cannot pass for one of this round.
    for (int i = 0; i < 50; ++i) {
      EXPECT_EQ(describe(co_await stream->stream_recv()), "data:" + tag + std::to_string(i));
    }
  }
}

TEST(SessionPath, MessagesMoveToThePathAndBackAndGoOnOverItWhenTheFirstCarrierIsLost) {
  asio::io_context io;
  base::SystemClock clock;
  run(io, [&]() -> asio::awaitable<void> {
    auto [near, far] = socket_pair(io);
    // Read before the socket is moved into its carrier; the number is used later to cut the
    // connection from outside the session.
    const int first_socket = near.native_handle();
    auto channels = handshake();
    Session computer = start_session(io.get_executor(), clock, stream_carrier(std::move(near)),
                                     std::move(channels.computer), 1);
    Session device = start_session(io.get_executor(), clock, stream_carrier(std::move(far)),
                                   std::move(channels.device), 0);
    auto ours = co_await computer.request_stream({});
    if (!fine(ours)) co_return;
    auto theirs = co_await device.accept_stream();
    co_await exchange(*ours, theirs->stream, "first ");
    // A copy, not a live view, so the epoch from before the path can be compared with the later
    // one.
    const FlowStatus before = ours->flow().borrow();

    // Joins the two sessions by a fresh pair of carriers. Both ends have to be given theirs, and
    // each gets its own guard so that the release can be checked end by end.
    auto add_path = [&](std::shared_ptr<bool> computer_guard, std::shared_ptr<bool> device_guard) {
      auto [a, b] = carrier_pair(io);
      computer.add_path(std::move(a), std::make_unique<StillProbe>(),
                        std::make_unique<FlagGuard>(computer_guard), 1s);
      device.add_path(std::move(b), std::make_unique<StillProbe>(), std::make_unique<FlagGuard>(device_guard),
                      1s);
    };
    auto computer_guard = std::make_shared<bool>(false);
    auto device_guard = std::make_shared<bool>(false);
    add_path(computer_guard, device_guard);
    // The ends switch separately, so both are awaited before the traffic that is meant to use the
    // path. The same holds after each later change.
    co_await wait_status(computer.status(), {.on_path = true, .first_lost = false});
    co_await wait_status(device.status(), {.on_path = true, .first_lost = false});
    co_await exchange(*ours, theirs->stream, "path ");
    // A new path restarts pacing's round trips: the epoch is in the flow figures.
    EXPECT_GT(ours->flow().borrow().path_epoch, before.path_epoch);

    // Dropping the path here takes the peer off it too; the guards close both ends.
    computer.drop_path();
    co_await wait_status(computer.status(), {.on_path = false, .first_lost = false});
    co_await wait_status(device.status(), {.on_path = false, .first_lost = false});
    EXPECT_TRUE(*computer_guard);
    EXPECT_TRUE(*device_guard);
    co_await exchange(*ours, theirs->stream, "back ");

    // On a new path, losing the first carrier leaves the path to carry on alone.
    add_path(std::make_shared<bool>(false), std::make_shared<bool>(false));
    co_await wait_status(computer.status(), {.on_path = true, .first_lost = false});
    co_await wait_status(device.status(), {.on_path = true, .first_lost = false});
    ::shutdown(first_socket, SHUT_RDWR);
    // Both flags matter: the loss of the first carrier has been noticed, and the session is still
    // on the path and not ended.
    co_await wait_status(computer.status(), {.on_path = true, .first_lost = true});
    co_await wait_status(device.status(), {.on_path = true, .first_lost = true});
    co_await exchange(*ours, theirs->stream, "alone ");

    computer.close_session();
    // Closing works as before with the path as the sole carrier, with the same pair of reasons at
    // the two ends.
    EXPECT_EQ(describe(co_await ours->stream_recv()), "reset:ended here");
    EXPECT_EQ(describe(co_await theirs->stream.stream_recv()), "reset:connection closed");
  });
}

// --- timings on the manual clock ---

// Runs what is ready until nothing is left for a few rounds.
void settle(asio::io_context& io) {
  // Bytes written to a socket may not be readable at the very next poll, so one empty poll proves
  // little. Three in a row are needed, with a millisecond's sleep after each, and any handler that
  // runs starts the count again.
  for (int idle = 0; idle < 3;) {
    if (io.poll() == 0) {
      ++idle;
      std::this_thread::sleep_for(1ms);
    } else {
      idle = 0;
    }
  }
}

struct SilentPeerRun {
  // Declared first and so destroyed last, after the session that was started with it.
  base::ManualClock clock;
  asio::io_context io;
  // Without this guard the context would stop as soon as it ran out of work, and later polls would
  // return at once without running anything.
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::optional<Session> session;
  std::optional<RawPeer> peer;
  int keepalives = 0;
  std::optional<std::string> ended;  // the stream's last event

  // The peer counts keep-alives and says nothing back.
  SilentPeerRun() {
    auto [near, far] = socket_pair(io);
    auto channels = handshake();
    session.emplace(start_session(io.get_executor(), clock, stream_carrier(std::move(near)),
                                  std::move(channels.computer), 1));
    peer.emplace(std::move(far), std::move(channels.device));
    // An empty message counts as a keep-alive: `empty()` adds 1 for it and 0 for any other. The
    // task refers to this object by address, so the object must stay in place until the destructor
    // has let the task finish.
    asio::co_spawn(
        io,
        [](SilentPeerRun& self) -> asio::awaitable<void> {
          while (auto message = co_await self.peer->next()) self.keepalives += message->empty();
        }(*this),
        asio::detached);
    // Holds a stream open and stores its first event. `ended` stays empty while the session lives,
    // and also if the stream could not be opened.
    asio::co_spawn(
        io,
        [](SilentPeerRun& self) -> asio::awaitable<void> {
          auto stream = co_await self.session->request_stream({});
          if (!stream) co_return;
          self.ended = describe(co_await stream->stream_recv());
        }(*this),
        asio::detached);
    // The keep-alive sent at the start is already counted when the constructor returns.
    settle(io);
  }
  // The peer hangs up, so the session and every task end before the io does.
  ~SilentPeerRun() {
    peer->close();
    // Lets the session notice the hang-up and both tasks finish while the members they refer to
    // still exist.
    settle(io);
    session.reset();
    guard.reset();
    settle(io);
  }
  void advance(Duration d) {
    // The clock jumps in one step; ticks passed on the way still run, so a jump of 60 s sends
    // three keep-alives.
    clock.advance(d);
    settle(io);
  }
};

TEST(SessionTiming, AKeepAliveGoesOutAtOnceAndThenEveryTwentySeconds) {
  SilentPeerRun run;
  EXPECT_EQ(run.keepalives, 1);
  run.advance(19s);
  EXPECT_EQ(run.keepalives, 1);
  run.advance(1s);
  EXPECT_EQ(run.keepalives, 2);
  run.advance(20s);
  EXPECT_EQ(run.keepalives, 3);
}

TEST(SessionTiming, ASilentPeerEndsTheSessionAtTheFirstTickPastSixtySeconds) {
  SilentPeerRun run;
  // Keep-alives went out at 0, 20, 40 and 60 s, which makes four. At 60 s the silence equals the
  // limit without exceeding it, so the session lives on.
  run.advance(60s);
  EXPECT_FALSE(run.ended) << *run.ended;
  EXPECT_EQ(run.keepalives, 4);
  // At 79 s the limit is already exceeded, but it is checked on the 20 s ticks, so nothing happens
  // before 80 s.
  run.advance(19s);
  EXPECT_FALSE(run.ended);
  run.advance(1s);
  EXPECT_EQ(run.ended, "reset:peer stopped responding");
}

TEST(SessionTiming, AnyMessageFromThePeerPutsTheLimitOff) {
  SilentPeerRun run;
  run.advance(20s);
  // An empty message is enough to count as a sign of life. It is heard at 20 s.
  asio::co_spawn(run.io, run.peer->send_raw(Bytes()), asio::detached);
  settle(run.io);
  // Now at 80 s the silence is 80 - 20 = 60 s, not yet past the limit. The tick at 100 s finds 80
  // s and ends the session.
  run.advance(60s);
  EXPECT_FALSE(run.ended);
  run.advance(20s);
  EXPECT_EQ(run.ended, "reset:peer stopped responding");
}

// A relay link played in the test's process, with nothing but posts between
// the ends: the hop answers each keep-alive with a pong of its own, as a
// relay answers pings, and the far end says only what the test sends.
struct RelayedRun {
  using Item = std::pair<Bytes, bool>;  // a message, and whether only the hop said it

  class Incoming final : public CarrierIncoming {
   public:
    explicit Incoming(base::Receiver<Item> items) : items_(std::move(items)) {}
    asio::awaitable<Received> next() override {
      auto item = co_await items_.recv();
      // Set before the message is handed over, so `last_from_hop` speaks of the message `next` has
      // just returned. Once the channel has ended it is false.
      hop_ = item && item->second;
      if (!item) co_return carrier_ended();
      co_return std::optional<Bytes>(std::move(item->first));
    }
    bool last_from_hop() const override { return hop_; }

   private:
    base::Receiver<Item> items_;
    bool hop_ = false;
  };

  class Outgoing final : public CarrierOutgoing {
   public:
    Outgoing(base::Sender<Item> hop, int& keepalives) : hop_(std::move(hop)), keepalives_(keepalives) {}
    // These three complete at once, so the carrier never holds the session back and time passes by
    // the manual clock alone.
    asio::awaitable<Result<void>> ready() override { co_return Result<void>(); }
    asio::awaitable<Result<void>> flush() override { co_return Result<void>(); }
    asio::awaitable<Result<void>> close() override { co_return Result<void>(); }
    asio::awaitable<Result<void>> send(Bytes message) override {
      // The hop answers the empty message itself and marks the answer as its own. Other messages
      // are dropped here, so the far end never sees the stream being opened.
      if (message.empty()) {
        ++keepalives_;
        hop_.send(Item{Bytes(), true});
      }
      co_return Result<void>();
    }

   private:
    base::Sender<Item> hop_;
    int& keepalives_;
  };

  base::ManualClock clock;
  const Instant start = clock.now();
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::optional<base::Sender<Item>> far;
  std::optional<Session> session;
  int keepalives = 0;
  std::optional<std::string> ended;  // the stream's last event

  RelayedRun() {
    auto [sender, receiver] = base::make_channel<Item>();
    // A second sender into the session's incoming channel. The test speaks through it as the far
    // end, while the other sender goes to the hop.
    far.emplace(sender);
    Carrier carrier;
    carrier.incoming = std::make_unique<Incoming>(std::move(receiver));
    carrier.outgoing = std::make_unique<Outgoing>(std::move(sender), keepalives);
    // The device half of the handshake is thrown away, since nothing at the far end decrypts.
    session.emplace(
        start_session(io.get_executor(), clock, std::move(carrier), std::move(handshake().computer), 1));
    asio::co_spawn(
        io,
        [](RelayedRun& self) -> asio::awaitable<void> {
          auto stream = co_await self.session->request_stream({});
          if (!stream) co_return;
          self.ended = describe(co_await stream->stream_recv());
        }(*this),
        asio::detached);
    // No sockets are involved, so a single poll does here what `settle` needs several rounds for.
    io.poll();
  }
  ~RelayedRun() {
    // Closing first lets the stream task store its event and finish while the members exist. The
    // session, the far sender and the work guard are then released, because the final `run`
    // returns only when no work is left.
    session->close_session();
    io.poll();
    session.reset();
    far.reset();
    io.poll();
    guard.reset();
    io.run();
  }
  // Every 20 s keep-alive has had its pong by the time this returns.
  void advance_to(Duration since_start) {
    // Steps of one second let each pong arrive at the time of its keep-alive. After one long jump
    // the clock would already show the final time when the pongs came in.
    while (clock.now() - start < since_start) {
      clock.advance(1s);
      io.poll();
    }
  }
};

TEST(SessionTiming, OverARelayAPeerThatKeepsAliveEndToEndIsLostThoughTheHopAnswers) {
  RelayedRun run;
  ASSERT_EQ(run.keepalives, 1);
  // One message from the far end itself, at time 0, marks the peer as one that speaks end to end.
  // From then on the hop's pongs no longer count as its signs of life.
  run.far->send({Bytes(), false});
  run.advance_to(79s);
  EXPECT_FALSE(run.ended) << *run.ended;
  EXPECT_EQ(run.keepalives, 4);  // each answered by the hop
  // The last word from the peer is 80 s old at this tick, past the 60 s limit, although the latest
  // pong came at 60 s.
  run.advance_to(80s);
  EXPECT_EQ(run.ended, "reset:peer stopped responding");
}

TEST(SessionTiming, OverARelayAnOlderPeerThatSaysNothingLivesOnTheHopsPongs) {
  RelayedRun run;
  // The far end never speaks, so the pongs are accepted as proof of life. The count is one
  // keep-alive at the start and 300 / 20 = 15 more.
  run.advance_to(300s);
  EXPECT_FALSE(run.ended) << *run.ended;
  EXPECT_EQ(run.keepalives, 16);
}

// An opener keeps nothing alive: once the session and its streams are
// dropped, the session ends and the opener's opens fail without a word sent.
TEST(Session, AnOpenerOpensOnlyWhileTheSessionHasAHandle) {
  asio::io_context io;
  base::SystemClock clock;
  run(io, [&]() -> asio::awaitable<void> {
    auto pair = connect_sessions(io, clock);
    Opener opener = pair.device.opener();
    {
      auto opened = co_await opener.open_stream(text("through the opener"));
      if (!fine(opened)) co_return;
      auto accepted = co_await pair.computer.accept_stream();
      EXPECT_TRUE(accepted && accepted->payload == text("through the opener"));
      // Still alive: the stream holds the session, the handle is gone.
      { Session gone = std::move(pair.device); }
      // The opener works here because `opened` is still in scope; the end of this block drops all
      // four stream results and with them the session's last handles.
      auto second = co_await opener.open_stream(text("with a stream held"));
      EXPECT_TRUE(fine(second));
      auto accepted_second = co_await pair.computer.accept_stream();
      EXPECT_TRUE(accepted_second && accepted_second->payload == text("with a stream held"));
    }
    // The streams are dropped too: the computer sees the session end.
    EXPECT_FALSE(co_await pair.computer.accept_stream());
    auto late = co_await opener.open_stream(text("late"));
    EXPECT_TRUE(!late && late.error() == StreamError::disconnected());
    pair.computer.close_session();
  });
}

TEST(Session, OpensFromTwoTasksAtOnceEachGetTheirOwnStream) {
  asio::io_context io;
  base::SystemClock clock;
  run(io, [&]() -> asio::awaitable<void> {
    auto pair = connect_sessions(io, clock);
    std::optional<Result<SessionStream, StreamError>> first, second;
    // The opener and the payload are taken by value, so each task owns its copies. `out` is a
    // reference, which is why both tasks are joined before the results are read.
    auto open = [](Opener opener, std::string payload, auto& out) -> asio::awaitable<void> {
      out.emplace(co_await opener.open_stream(text(payload)));
    };
    // Both tasks are started before either is joined, so the two opens can overlap.
    auto one = base::spawn(io.get_executor(), open(pair.device.opener(), "one", first));
    auto two = base::spawn(io.get_executor(), open(pair.device.opener(), "two", second));
    co_await one.join();
    co_await two.join();
    if (!fine(*first) || !fine(*second)) co_return;
    EXPECT_NE((*first)->id(), (*second)->id());
    std::vector<std::string> payloads;
    for (int i = 0; i < 2; ++i) {
      auto accepted = co_await pair.computer.accept_stream();
      if (!accepted) co_return ADD_FAILURE();
      payloads.emplace_back(accepted->payload.begin(), accepted->payload.end());
      // Each payload came with its own stream.
      (void)co_await accepted->stream.stream_send(accepted->payload);
    }
    // Either open may arrive first, so the payloads are compared without regard to order.
    std::sort(payloads.begin(), payloads.end());
    EXPECT_EQ(payloads, (std::vector<std::string>{"one", "two"}));
    // Each payload was echoed on the stream that brought it, so an id or answer given to the wrong
    // task would show up here as the other word.
    EXPECT_EQ(describe(co_await (*first)->stream_recv()), "data:one");
    EXPECT_EQ(describe(co_await (*second)->stream_recv()), "data:two");
    pair.computer.close_session();
    pair.device.close_session();
  });
}

TEST(Session, ClosingFromTheDeviceEndsItsStreamsAndLaterOpensOnceOrTwice) {
  asio::io_context io;
  base::SystemClock clock;
  run(io, [&]() -> asio::awaitable<void> {
    auto pair = connect_sessions(io, clock);
    Opener opener = pair.device.opener();
    auto opened = co_await pair.device.request_stream(text("open"));
    if (!fine(opened)) co_return;
    auto accepted = co_await pair.computer.accept_stream();
    if (!accepted) co_return ADD_FAILURE();
    pair.device.close_session();
    // The second close changes nothing: the stream below still gets its single reason.
    pair.device.close_session();
    EXPECT_EQ(describe(co_await opened->stream_recv()), "reset:ended here");
    EXPECT_EQ(describe(co_await accepted->stream.stream_recv()), "reset:connection closed");
    EXPECT_FALSE(co_await pair.computer.accept_stream());
    // Opening again after a failure gives the same error, through the opener and through the
    // session alike, and neither call waits for a session that has ended.
    for (int i = 0; i < 2; ++i) {
      auto through_opener = co_await opener.open_stream({});
      EXPECT_TRUE(!through_opener && through_opener.error() == StreamError::disconnected());
      auto through_session = co_await pair.device.request_stream({});
      EXPECT_TRUE(!through_session && through_session.error() == StreamError::disconnected());
    }
  });
}

}  // namespace
}  // namespace corvanel::net
