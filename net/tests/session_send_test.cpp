// Sends that fit the window are answered by the handle at once; these check
// that the answers, the order on the wire and the window's hold stay what the
// session task alone gave.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/task.hpp"
#include "net/session.hpp"
#include "net/tests/session_fixture.hpp"

namespace corvanel::net {
namespace {

using namespace corvanel::net::testing;

// Records a failed result with its error's message and hands back a plain bool, so the caller can
// leave with co_return. GoogleTest's ASSERT macros can't do that here, since they contain a plain
// return, which a coroutine doesn't allow.
template <class T>
bool fine(const Result<T, StreamError>& result) {
  if (result) return true;
  ADD_FAILURE() << result.error().message();
  return false;
}

// Turns success and failure alike into text, so one EXPECT_EQ can compare an answer with either
// and print it.
std::string answer_text(const Result<void, StreamError>& result) {
  return result ? "sent" : result.error().message();
}

// Both ends of one stream the device opened.
struct StreamEnds {
  // Optional, so that a case can destroy one end with reset() while the other stays in use.
  std::optional<SessionStream> device;
  std::optional<AcceptedStream> computer;
};

// An end that could not be had is left empty, so callers check both before they use them.
asio::awaitable<StreamEnds> open_ends(SessionPair& pair) {
  StreamEnds ends;
  auto opened = co_await pair.device.request_stream({});
  if (fine(opened)) ends.device.emplace(std::move(*opened));
  ends.computer = co_await pair.computer.accept_stream();
  co_return ends;
}

// A round trip on a stream of its own: whatever could move has moved.
asio::awaitable<void> round_trip(SessionPair& pair) {
  // The new stream has a window of its own, so its small message gets through even while the
  // stream under test is full.
  auto ends = co_await open_ends(pair);
  if (!ends.device || !ends.computer) co_return;
  (void)co_await ends.computer->stream.stream_send(text("ping"));
  (void)co_await ends.device->stream_recv();
}

// `end` takes the ends by reference because some cases destroy a handle in place; `answer` is
// compared with what answer_text gives for the late send.
struct EndedCase {
  std::string name;
  // Ends the stream; the device's writer sends after it.
  std::function<asio::awaitable<void>(SessionPair&, StreamEnds&)> end;
  std::string answer;
};

TEST(SessionSend, AWriterThatSendsAfterItsStreamEndedGetsTheAnswerOfTheEnd) {
  const EndedCase cases[] = {
      {"stream dropped here",
       [](SessionPair&, StreamEnds& ends) -> asio::awaitable<void> {
         // Only the handle goes: the writer taken from it earlier lives on and must still get an
         // answer. The co_return is what makes this lambda a coroutine, as it awaits nothing.
         ends.device.reset();
         co_return;
       },
       "stream closed"},
      {"stream reset here",
       [](SessionPair&, StreamEnds& ends) -> asio::awaitable<void> {
         ends.device->reset_stream("enough");
         co_return;
       },
       "stream closed"},
      {"stream closed by the peer",
       [](SessionPair&, StreamEnds& ends) -> asio::awaitable<void> {
         ends.computer.reset();
         // Waiting for the event makes sure the device has learned of the end before its writer
         // sends again; without it the send could come first and be answered "sent".
         EXPECT_EQ(describe(co_await ends.device->stream_recv()), "closed");
       },
       "stream closed"},
      {"stream reset by the peer",
       [](SessionPair&, StreamEnds& ends) -> asio::awaitable<void> {
         ends.computer->stream.reset_stream("no");
         EXPECT_EQ(describe(co_await ends.device->stream_recv()), "reset:no");
       },
       "stream closed"},
      {"session closed here",
       [](SessionPair& pair, StreamEnds& ends) -> asio::awaitable<void> {
         pair.device.close_session();
         // The whole session is gone here, not just one stream, so the writer's answer differs
         // from that of the other cases.
         EXPECT_EQ(describe(co_await ends.device->stream_recv()), "reset:ended here");
       },
       "connection lost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    base::SystemClock clock;
    run(io, [&]() -> asio::awaitable<void> {
      auto pair = connect_sessions(io, clock);
      auto ends = co_await open_ends(pair);
      if (!ends.device || !ends.computer) co_return;
      // Taken before the end, since the first case destroys the handle it comes from.
      const StreamWriter writer = ends.device->writer();
      // One message goes through first, so a later refusal comes from the end and not from a
      // stream that never worked.
      EXPECT_EQ(answer_text(co_await writer.writer_send(text("before"))), "sent");
      EXPECT_EQ(describe(co_await ends.computer->stream.stream_recv()), "data:before");

      co_await c.end(pair, ends);
      EXPECT_EQ(answer_text(co_await writer.writer_send(text("after"))), c.answer);
      // Nothing sent after the end reaches the peer.
      if (ends.computer) {
        auto next = co_await ends.computer->stream.stream_recv();
        EXPECT_NE(describe(next), "data:after");
      }
      // The run lasts until nothing is left to do, so both sessions are closed in each case, the
      // device's for a second time in the last one.
      pair.computer.close_session();
      pair.device.close_session();
    });
  }
}

// Eight writers on one stream from four threads, a reader that takes its
// time: the sends answered before the reader gives credit never pass the
// window, and each writer's messages arrive whole and in its order.
TEST(SessionSend, WritersOnManyThreadsNeverPassTheWindowAndKeepTheirOrder) {
  constexpr int kWriters = 8;
  constexpr int kEach = 12;
  constexpr std::size_t kSize = 20000;
  asio::io_context io;
  base::SystemClock clock;
  std::vector<std::thread> threads;
  // Atomic, since the writers' tasks count from several threads at once.
  std::atomic<int> answered = 0;
  run(io, [&]() -> asio::awaitable<void> {
    auto pair = connect_sessions(io, clock);
    auto ends = co_await open_ends(pair);
    if (!ends.device || !ends.computer) co_return;
    std::vector<base::Task> writers;
    for (int w = 0; w < kWriters; ++w) {
      // The writer, its number and the counter are passed as parameters and not captured: the
      // lambda object is gone after this statement, while parameters live in the coroutine's
      // frame.
      writers.push_back(base::spawn(
          io.get_executor(),
          [](StreamWriter writer, int w, std::atomic<int>& answered) -> asio::awaitable<void> {
            for (int i = 0; i < kEach; ++i) {
              // Byte 0 names the writer and byte 1 keeps the message's number, which is how the
              // reader checks the order.
              Bytes message(kSize, std::uint8_t(i));
              message[0] = std::uint8_t(w);
              if (!fine(co_await writer.writer_send(std::move(message)))) co_return;
              ++answered;
            }
          }(ends.device->writer(), w, answered)));
    }
    // Three more threads, four with the one that is already inside run().
    for (int i = 1; i < 4; ++i) threads.emplace_back([&io] { io.run(); });

    // Until the reader acknowledges, only what fits the window is answered.
    const int fits = int(mux::kWindow / kSize);
    while (answered.load() < fits) co_await round_trip(pair);
    // One more round trip gives a send answered beyond the window time to show up in the count.
    co_await round_trip(pair);
    EXPECT_EQ(answered.load(), fits);

    std::vector<int> next(kWriters, 0);
    for (int received = 0; received < kWriters * kEach; ++received) {
      auto event = co_await ends.computer->stream.stream_recv();
      auto* data = event ? std::get_if<StreamData>(&*event) : nullptr;
      // The size is checked before byte 0 is read, and byte 0 before it is used as an index into
      // `next`.
      if (!data || data->bytes.size() != kSize || data->bytes[0] >= kWriters) {
        ADD_FAILURE() << "at message " << received << ": " << describe(event).substr(0, 20);
        co_return;
      }
      const int w = data->bytes[0];
      EXPECT_EQ(data->bytes[1], next[w]) << "writer " << w;
      // Continues from the number that came, so one gap is reported once and not again for each
      // later message.
      next[w] = data->bytes[1] + 1;
      // Gives the waiting writers room; without it no more than `fits` messages would arrive and
      // the loop would wait on.
      ends.computer->stream.ack(kSize);
    }
    // The last message can arrive before its writer has counted it, so the count is only read
    // after the joins.
    for (auto& writer : writers) co_await writer.join();
    EXPECT_EQ(answered.load(), kWriters * kEach);
    pair.computer.close_session();
    pair.device.close_session();
  });
  for (auto& thread : threads) thread.join();
}

// A send by id that has to wait keeps its place: the stream's later sends,
// which would fit by themselves, go out behind it.
TEST(SessionSend, ASendByIdThatWaitsHoldsBackTheStreamsLaterSends) {
  asio::io_context io;
  base::SystemClock clock;
  run(io, [&]() -> asio::awaitable<void> {
    auto pair = connect_sessions(io, clock);
    auto ends = co_await open_ends(pair);
    if (!ends.device || !ends.computer) co_return;
    // Four sends take 4 * 60000 = 240000 bytes of the window with nothing acknowledged; a fifth
    // would make 300000 and has to wait.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(fine(co_await ends.device->stream_send(Bytes(60000, 'a'))));
    // Empty means not answered yet, which a failed send would not be.
    std::optional<Result<void, StreamError>> by_id;
    auto held = base::spawn(io.get_executor(),
                            [](Session& session, std::uint32_t id, auto& by_id) -> asio::awaitable<void> {
                              by_id.emplace(co_await session.send_on_stream(id, Bytes(60000, 'b')));
                            }(pair.device, ends.device->id(), by_id));
    co_await round_trip(pair);
    EXPECT_FALSE(by_id.has_value());

    bool small_sent = false;
    auto small = base::spawn(io.get_executor(), [](StreamWriter writer, bool& sent) -> asio::awaitable<void> {
      sent = bool(co_await writer.writer_send(text("small")));
    }(ends.device->writer(), small_sent));
    co_await round_trip(pair);
    EXPECT_FALSE(small_sent);

    for (int i = 0; i < 4; ++i) {
      auto event = co_await ends.computer->stream.stream_recv();
      EXPECT_TRUE(event && std::get<StreamData>(*event).bytes == Bytes(60000, 'a'));
    }
    ends.computer->stream.ack(4 * 60000);
    auto waited = co_await ends.computer->stream.stream_recv();
    EXPECT_TRUE(waited && std::get<StreamData>(*waited).bytes == Bytes(60000, 'b'));
    EXPECT_EQ(describe(co_await ends.computer->stream.stream_recv()), "data:small");
    // Both tasks are joined before their results are read: a message's arrival doesn't show that
    // its sender has resumed.
    co_await held.join();
    co_await small.join();
    EXPECT_TRUE(by_id && *by_id);
    EXPECT_TRUE(small_sent);
    pair.computer.close_session();
    pair.device.close_session();
  });
}

}  // namespace
}  // namespace corvanel::net
