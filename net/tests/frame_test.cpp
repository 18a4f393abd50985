#include "net/frame.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/asio_byte_stream.hpp"
#include "net/stream_carrier.hpp"
#include "net/tests/drain.hpp"
#include "net/tests/run_async.hpp"

namespace corvanel::net {
namespace {

namespace asio = boost::asio;
using asio::local::stream_protocol;
using testing::run_async;

Bytes frame_of(std::uint32_t length, std::size_t body_bytes) {
  Bytes bytes = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                 static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  for (std::size_t i = 0; i < body_bytes; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
  return bytes;
}

Bytes patterned(std::size_t size) {
  Bytes frame = frame_of(0, size);
  return Bytes(frame.begin() + 4, frame.end());
}

// Everything a carrier gives until its end, messages as their sizes.
std::vector<std::string> drain(asio::io_context& io, CarrierIncoming& incoming) {
  return run_async(io, [&] {
    return testing::drain(incoming, [](const Bytes& m) { return std::to_string(m.size()); });
  });
}

TEST(FrameReading, EndsAndFailsWhereTheStreamStops) {
  struct Case {
    const char* what;
    Bytes raw;
    std::vector<std::string> items;
  };
  auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases = {
      {"a frame at the limit", frame_of(71680, 71680), {"71680", "end"}},
      {"a length over the limit",
       frame_of(71681, 10),
       {"error: message of 71681 bytes is over the limit", "end"}},
      {"the largest length",
       frame_of(0xFFFFFFFF, 0),
       {"error: message of 4294967295 bytes is over the limit", "end"}},
      {"an empty frame", frame_of(0, 0), {"0", "end"}},
      {"nothing at all", {}, {"end"}},
      {"half a header", {0, 0}, {"end"}},
      {"a frame and half a header", join(frame_of(3, 3), {0, 0, 0}), {"3", "end"}},
      {"frames back to back past a read's size",
       join(join(frame_of(71680, 71680), frame_of(5, 5)), frame_of(71680, 71680)),
       {"71680", "5", "71680", "end"}},
      {"a cut message", frame_of(10, 3), {"error: early eof", "end"}},
      {"a header without its message", frame_of(10, 0), {"error: early eof", "end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    asio::io_context io;
    stream_protocol::socket ours(io), theirs(io);
    asio::local::connect_pair(ours, theirs);
    asio::write(theirs, asio::buffer(c.raw));
    theirs.close();
    Carrier carrier = stream_carrier(std::move(ours));
    EXPECT_EQ(drain(io, *carrier.incoming), c.items);
    EXPECT_FALSE(*carrier.refused);
  }
}

TEST(FrameWriting, FramesComeBackWholeOverASocketPair) {
  asio::io_context io;
  stream_protocol::socket a(io), b(io);
  asio::local::connect_pair(a, b);
  Carrier left = stream_carrier(std::move(a));
  Carrier right = stream_carrier(std::move(b));
  const std::vector<Bytes> messages = {{}, {0x42}, patterned(71680), patterned(1000)};
  auto got = run_async(io, [&]() -> asio::awaitable<std::vector<Bytes>> {
    for (const Bytes& m : messages) {
      EXPECT_TRUE((co_await left.outgoing->ready()).ok());
      EXPECT_TRUE((co_await left.outgoing->send(m)).ok());
    }
    EXPECT_TRUE((co_await left.outgoing->close()).ok());
    std::vector<Bytes> received;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      Received item = co_await right.incoming->next();
      EXPECT_TRUE(item.ok() && item->has_value());
      // A byte stream has no hop of its own: even an empty frame is the far end's.
      EXPECT_FALSE(right.incoming->last_from_hop());
      if (item.ok() && item->has_value()) received.push_back(std::move(**item));
    }
    co_return received;
  });
  EXPECT_EQ(got, messages);
}

TEST(FrameWriting, AnEmptyMessageIsFourZeroBytes) {
  asio::io_context io;
  stream_protocol::socket ours(io), theirs(io);
  asio::local::connect_pair(ours, theirs);
  Carrier carrier = stream_carrier(std::move(ours));
  run_async(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE((co_await carrier.outgoing->send(Bytes{})).ok());
    EXPECT_TRUE((co_await carrier.outgoing->flush()).ok());
  });
  Bytes raw(4, 0xAA);
  asio::read(theirs, asio::buffer(raw));
  EXPECT_EQ(raw, Bytes(4, 0));
}

TEST(FrameWriting, RefusesAMessageOverTheLimitAndWritesNothing) {
  asio::io_context io;
  stream_protocol::socket ours(io), theirs(io);
  asio::local::connect_pair(ours, theirs);
  Carrier carrier = stream_carrier(std::move(ours));
  run_async(io, [&]() -> asio::awaitable<void> {
    Result<void> sent = co_await carrier.outgoing->send(Bytes(71681));
    EXPECT_EQ(sent.error().message, "message of 71681 bytes is over the limit");
    EXPECT_TRUE((co_await carrier.outgoing->flush()).ok());
  });
  theirs.non_blocking(true);
  EXPECT_EQ(theirs.available(), 0u);
}

TEST(FrameWriting, BatchesUntilMoreThan280KiBWait) {
  asio::io_context io;
  stream_protocol::socket ours(io), theirs(io);
  asio::local::connect_pair(ours, theirs);
  // Room for the whole batch in the socket, so the forced write finishes.
  ours.set_option(asio::socket_base::send_buffer_size(1 << 20));
  Carrier carrier = stream_carrier(std::move(ours));
  std::size_t before = 0;
  run_async(io, [&]() -> asio::awaitable<void> {
    // Four frames of 71680 bytes and their headers: 286736 bytes, just over.
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE((co_await carrier.outgoing->ready()).ok());
      before = theirs.available();
      EXPECT_TRUE((co_await carrier.outgoing->send(Bytes(71680))).ok());
    }
    EXPECT_EQ(theirs.available(), 0u);
    EXPECT_TRUE((co_await carrier.outgoing->ready()).ok());
  });
  EXPECT_EQ(before, 0u);
  std::size_t waiting = 0;
  Bytes sink(1 << 16);
  theirs.non_blocking(true);
  boost::system::error_code ec;
  while (std::size_t n = theirs.read_some(asio::buffer(sink), ec)) waiting += n;
  EXPECT_EQ(waiting, 4u * (71680 + 4));
}

// Takes at most `most` bytes a write, gathered across the parts, and keeps them.
class Trickle final : public ByteWriter {
 public:
  explicit Trickle(std::size_t most) : most_(most) {}
  asio::awaitable<Result<std::size_t>> write_some(ByteView bytes) override {
    const ByteView one[] = {bytes};
    co_return take(one);
  }
  asio::awaitable<Result<std::size_t>> write_parts(std::span<const ByteView> parts) override {
    co_return take(parts);
  }
  Bytes taken;

 private:
  std::size_t take(std::span<const ByteView> parts) {
    std::size_t count = 0;
    for (ByteView part : parts) {
      const std::size_t n = std::min(part.size(), most_ - count);
      taken.insert(taken.end(), part.begin(), part.begin() + std::ptrdiff_t(n));
      count += n;
    }
    return count;
  }
  std::size_t most_;
};

// Large messages are written from their own buffers between batches of small
// ones: however the writes cut the parts (mid-header, mid-message, many
// parts at once), the stream carries every frame whole and in order.
TEST(FrameWriting, LargeAndSmallMessagesInterleavedComeOutInOrder) {
  std::vector<Bytes> messages;
  for (int round = 0; round < 6; ++round) {
    for (std::size_t size : {std::size_t{3}, std::size_t{60021}, std::size_t{0}, std::size_t{16384},
                             std::size_t{16383}, std::size_t{71680}, std::size_t{25}, std::size_t{20000}}) {
      Bytes message = patterned(size);
      if (!message.empty()) message[0] = static_cast<std::uint8_t>(round);
      messages.push_back(std::move(message));
    }
  }
  Bytes expected;
  for (const Bytes& m : messages) {
    Bytes framed = frame_of(std::uint32_t(m.size()), 0);
    expected.insert(expected.end(), framed.begin(), framed.end());
    expected.insert(expected.end(), m.begin(), m.end());
  }
  for (std::size_t most : {std::size_t{7919}, std::size_t{1} << 22}) {
    SCOPED_TRACE(most);
    asio::io_context io;
    Trickle stream(most);
    FramedWriter writer(stream);
    run_async(io, [&]() -> asio::awaitable<void> {
      for (std::size_t i = 0; i < messages.size(); ++i) {
        // Some through the copying form, which batches whatever their size.
        auto sent = i % 5 == 0 ? writer.send(ByteView(messages[i])) : writer.send(Bytes(messages[i]));
        EXPECT_TRUE(sent.ok());
        EXPECT_TRUE((co_await writer.ready()).ok());
      }
      EXPECT_TRUE((co_await writer.flush()).ok());
    });
    EXPECT_EQ(stream.taken.size(), expected.size());
    EXPECT_TRUE(stream.taken == expected);
  }
}

// A stream that takes nothing, as a peer-to-peer stream whose peer stopped it.
class TakesNothing final : public ByteWriter {
 public:
  asio::awaitable<Result<std::size_t>> write_some(ByteView) override { co_return std::size_t{0}; }
};

class NeverReads final : public ByteReader {
 public:
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t>) override {
    co_return fail("not used");
  }
};

TEST(FrameWriting, APeerThatClosedItsSocketFailsTheFlush) {
  asio::io_context io;
  stream_protocol::socket ours(io), theirs(io);
  asio::local::connect_pair(ours, theirs);
  theirs.close();
  Carrier carrier = stream_carrier(std::move(ours));
  const Bytes three{1, 2, 3};
  run_async(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE((co_await carrier.outgoing->send(three)).ok());
    Result<void> flushed = co_await carrier.outgoing->flush();
    EXPECT_EQ(flushed.error().message, "the other side stopped reading");
  });
}

TEST(FrameWriting, AStreamThatAcceptsNothingFailsTheClose) {
  asio::io_context io;
  Carrier carrier =
      framed_carrier(std::make_unique<NeverReads>(), std::make_unique<TakesNothing>());
  const Bytes one{1};
  run_async(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE((co_await carrier.outgoing->send(one)).ok());
    Result<void> closed = co_await carrier.outgoing->close();
    EXPECT_EQ(closed.error().message, "the other side stopped reading");
  });
}

// Hands out the given chunks, one per read, then the end; notes where each
// read was asked to put its bytes.
class ChunkedReader final : public ByteReader {
 public:
  explicit ChunkedReader(std::vector<Bytes> chunks) : chunks_(std::move(chunks)) {}

  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    targets.push_back(into.data());
    if (next_ == chunks_.size()) co_return std::size_t{0};
    const Bytes& chunk = chunks_[next_++];
    EXPECT_LE(chunk.size(), into.size());
    std::copy(chunk.begin(), chunk.end(), into.begin());
    co_return chunk.size();
  }

  std::vector<const std::uint8_t*> targets;

 private:
  std::vector<Bytes> chunks_;
  std::size_t next_ = 0;
};

// Several messages in one read all come out of it, in order, with no read in
// between; the next read after the buffer drained goes into the same buffer.
TEST(FrameReading, SeveralMessagesFromOneReadAndTheBufferIsKept) {
  Bytes together;
  for (std::uint32_t length : {3u, 0u, 71680u, 5u}) {
    Bytes frame = frame_of(length, length);
    together.insert(together.end(), frame.begin(), frame.end());
  }
  Bytes split = frame_of(7, 7);
  Bytes head(split.begin(), split.begin() + 2);
  Bytes tail(split.begin() + 2, split.end());
  asio::io_context io;
  ChunkedReader reader({together, frame_of(2, 2), head, tail});
  FrameReader frames(reader);
  std::vector<std::string> sizes;
  std::vector<std::size_t> reads_before;
  run_async(io, [&]() -> asio::awaitable<void> {
    for (;;) {
      Received item = co_await frames.read_frame();
      reads_before.push_back(reader.targets.size());
      if (!item.ok() || !item->has_value()) break;
      sizes.push_back(std::to_string((*item)->size()));
    }
  });
  EXPECT_EQ(sizes, (std::vector<std::string>{"3", "0", "71680", "5", "2", "7"}));
  EXPECT_EQ(reads_before, (std::vector<std::size_t>{1, 1, 1, 1, 2, 4, 5}));
  ASSERT_EQ(reader.targets.size(), 5u);
  EXPECT_EQ(reader.targets[1], reader.targets[0]);
  EXPECT_EQ(reader.targets[2], reader.targets[0]);
  EXPECT_EQ(reader.targets[3], reader.targets[0] + 2);  // after the half header
  EXPECT_EQ(reader.targets[4], reader.targets[0]);
}

TEST(FrameReading, ACancelledReadLosesNothing) {
  asio::io_context io;
  stream_protocol::socket ours(io), theirs(io);
  asio::local::connect_pair(ours, theirs);
  Carrier carrier = stream_carrier(std::move(ours));
  Bytes frame = frame_of(1000, 1000);
  asio::write(theirs, asio::buffer(frame.data(), 502));  // the header and half the message

  asio::cancellation_signal cancel;
  bool cancelled = false;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { (void)co_await carrier.incoming->next(); },
      asio::bind_cancellation_slot(cancel.slot(),
                                   [&](std::exception_ptr e) { cancelled = e != nullptr; }));
  asio::steady_timer later(io, std::chrono::milliseconds(50));
  later.async_wait([&](auto) { cancel.emit(asio::cancellation_type::terminal); });
  io.run();
  io.restart();
  ASSERT_TRUE(cancelled);

  asio::write(theirs, asio::buffer(frame.data() + 502, frame.size() - 502));
  theirs.close();
  auto items = drain(io, *carrier.incoming);
  EXPECT_EQ(items, (std::vector<std::string>{"1000", "end"}));
}

// A reader that took a first frame on its own may hold the next ones already.
TEST(FrameReading, TheCarrierGoesOnWithTheReaderOfTheFirstFrame) {
  asio::io_context io;
  stream_protocol::socket ours(io), theirs(io);
  asio::local::connect_pair(ours, theirs);
  Bytes raw = frame_of(3, 3);
  for (std::uint32_t length : {4u, 5u}) {
    Bytes next = frame_of(length, length);
    raw.insert(raw.end(), next.begin(), next.end());
  }
  asio::write(theirs, asio::buffer(raw));
  theirs.close();
  auto [reader, writer] = detail::split_stream(std::move(ours));
  FrameReader frames(*reader);
  Received first = run_async(io, [&] { return frames.read_frame(); });
  ASSERT_TRUE(first.ok() && first->has_value());
  EXPECT_EQ((*first)->size(), 3u);
  Carrier carrier = framed_carrier(std::move(reader), std::move(frames), std::move(writer));
  EXPECT_EQ(drain(io, *carrier.incoming), (std::vector<std::string>{"4", "5", "end"}));
}

TEST(StreamCarriers, WorkOverTcpOnLoopback) {
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket client(io);
  client.connect(listener.local_endpoint());
  Carrier left = stream_carrier(std::move(client));
  Carrier right = stream_carrier(listener.accept());
  const Bytes three{7, 8, 9};
  auto got = run_async(io, [&]() -> asio::awaitable<Received> {
    EXPECT_TRUE((co_await left.outgoing->send(three)).ok());
    EXPECT_TRUE((co_await left.outgoing->flush()).ok());
    co_return co_await right.incoming->next();
  });
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ(**got, (Bytes{7, 8, 9}));
}

TEST(StreamCarriers, WorkOverTwoPipesAsStandardInputAndOutput) {
  int to_us[2], from_us[2];
  ASSERT_EQ(pipe(to_us), 0);
  ASSERT_EQ(pipe(from_us), 0);
  asio::io_context io;
  Carrier carrier = stream_carrier(asio::posix::stream_descriptor(io, to_us[0]),
                                   asio::posix::stream_descriptor(io, from_us[1]));
  Bytes in = frame_of(2, 2);
  ASSERT_EQ(write(to_us[1], in.data(), in.size()), 6);
  close(to_us[1]);
  const Bytes one{5};
  auto got = run_async(io, [&]() -> asio::awaitable<Received> {
    EXPECT_TRUE((co_await carrier.outgoing->send(one)).ok());
    EXPECT_TRUE((co_await carrier.outgoing->flush()).ok());
    co_return co_await carrier.incoming->next();
  });
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ(**got, (Bytes{0, 7}));
  std::uint8_t out[5];
  ASSERT_EQ(read(from_us[0], out, 5), 5);
  EXPECT_EQ(Bytes(out, out + 5), (Bytes{0, 0, 0, 1, 5}));
  close(from_us[0]);
}

}  // namespace
}  // namespace corvanel::net
