/*
 * Cuts a byte stream into messages and joins messages into a byte stream, then wraps both
 * directions as a carrier. Reading alternates between taking a finished frame from the cutter and
 * filling the cutter's room from the stream. Writing queues frames as parts, small ones copied
 * together and large ones kept whole, and a flush hands the parts over in gathered writes,
 * dropping each once fully written.
 */
#include "net/frame.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace corvanel::net {

namespace asio = boost::asio;

asio::awaitable<Received> FrameReader::read_frame() {
  for (;;) {
    if (auto frame = frames_.next()) {
      if (!*frame) co_return std::move(*frame).error();
      co_return std::optional<Bytes>(std::move(**frame));
    }
    const std::size_t have = frames_.held();
    auto got = co_await stream_->read_some(frames_.room());
    if (!got) co_return std::move(got).error();
    if (*got == 0) {
      // Up to 3 held bytes are a cut header and count as a clean end; 4 or more mean a message was
      // announced and is incomplete.
      if (have < 4) co_return carrier_ended();
      co_return fail("early eof");
    }
    frames_.filled(*got);
  }
}

asio::awaitable<Result<void>> write_all_bytes(ByteWriter& stream, Bytes& buffer,
                                              std::size_t& position) {
  while (position < buffer.size()) {
    auto wrote = co_await stream.write_some(ByteView(buffer).subspan(position));
    if (!wrote) co_return std::move(wrote).error();
    if (*wrote == 0) co_return fail("the other side stopped reading");
    position += *wrote;
  }
  buffer.clear();
  position = 0;
  co_return Result<void>();
}

namespace {

// Messages at least this long are written from their own buffers.
constexpr std::size_t kKeepWhole = 16384;
// Parts handed to one gathered write.
constexpr std::size_t kPartsPerWrite = 16;

// The highest byte goes first: 70000 gives 00 01 11 70 in hex.
std::array<std::uint8_t, 4> length_header(std::size_t length) {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

}  // namespace

void FramedWriter::append(ByteView bytes) {
  // A part kept whole closes the batch before it, so later bytes open a new batch and the order on
  // the stream holds.
  if (parts_.empty() || !parts_.back().batch) {
    spare_.clear();
    parts_.push_back(Part{std::move(spare_), true});
  }
  parts_.back().bytes.insert(parts_.back().bytes.end(), bytes.begin(), bytes.end());
  unwritten_ += bytes.size();
}

Result<void> FramedWriter::send(ByteView message) {
  // Checked before anything is queued, so a refused message leaves no stray header behind.
  if (message.size() > kMaxFrame) return fail(over_limit_text(message.size()));
  append(length_header(message.size()));
  append(message);
  return {};
}

Result<void> FramedWriter::send(Bytes message) {
  if (message.size() < kKeepWhole) return send(ByteView(message));
  if (message.size() > kMaxFrame) return fail(over_limit_text(message.size()));
  append(length_header(message.size()));
  unwritten_ += message.size();
  parts_.push_back(Part{std::move(message), false});
  return {};
}

asio::awaitable<Result<void>> FramedWriter::ready() {
  if (unwritten_ <= kWriteBatch) co_return Result<void>();
  co_return co_await flush();
}

asio::awaitable<Result<void>> FramedWriter::flush() {
  while (!parts_.empty()) {
    std::array<ByteView, kPartsPerWrite> views;
    const std::size_t count = std::min(parts_.size(), kPartsPerWrite);
    for (std::size_t i = 0; i < count; ++i) views[i] = parts_[i].bytes;
    // Only the first part can be partly written, so position_ applies to it alone.
    views[0] = views[0].subspan(position_);
    auto wrote = co_await stream_.write_parts(std::span(views).first(count));
    if (!wrote) co_return std::move(wrote).error();
    if (*wrote == 0) co_return fail("the other side stopped reading");
    unwritten_ -= *wrote;
    // One write may finish several parts. With parts of 10 and 20 bytes and position_ 4, a write
    // of 15 uses the 6 left in the first, drops it, and leaves position_ 9 in the second.
    for (std::size_t left = *wrote; left > 0;) {
      Part& first = parts_.front();
      const std::size_t rest = first.bytes.size() - position_;
      if (left < rest) {
        position_ += left;
        break;
      }
      left -= rest;
      position_ = 0;
      if (first.batch) spare_ = std::move(first.bytes);
      parts_.pop_front();
    }
  }
  co_return Result<void>();
}

namespace {

class FramedIncoming final : public CarrierIncoming {
 public:
  FramedIncoming(std::unique_ptr<ByteReader> stream, FrameReader frames)
      : stream_(std::move(stream)), frames_(std::move(frames)) {}

  asio::awaitable<Received> next() override {
    if (ended_) co_return carrier_ended();
    auto item = co_await frames_.read_frame();
    if (!item || !item->has_value()) {
      ended_ = true;
      // frames_ still points to the reader freed here; ended_ is what keeps later calls away from
      // it.
      stream_.reset();
    }
    co_return item;
  }

 private:
  std::unique_ptr<ByteReader> stream_;
  FrameReader frames_;
  bool ended_ = false;
};

class FramedOutgoing final : public CarrierOutgoing {
 public:
  explicit FramedOutgoing(std::unique_ptr<ByteWriter> stream)
      : stream_(std::move(stream)), frames_(*stream_) {}

  asio::awaitable<Result<void>> ready() override { return frames_.ready(); }
  asio::awaitable<Result<void>> send(Bytes message) override { co_return frames_.send(std::move(message)); }
  asio::awaitable<Result<void>> flush() override { return frames_.flush(); }
  asio::awaitable<Result<void>> close() override { return frames_.flush(); }

 private:
  // Declared before frames_, which is constructed from *stream_ and keeps a reference to it.
  std::unique_ptr<ByteWriter> stream_;
  FramedWriter frames_;
};

}  // namespace

Carrier framed_carrier(std::unique_ptr<ByteReader> reader, std::unique_ptr<ByteWriter> writer) {
  // Must come before the move empties `reader`; the pointer inside stays good, as moving a
  // unique_ptr leaves its object in place.
  FrameReader frames(*reader);
  return framed_carrier(std::move(reader), std::move(frames), std::move(writer));
}

Carrier framed_carrier(std::unique_ptr<ByteReader> reader, FrameReader frames,
                       std::unique_ptr<ByteWriter> writer) {
  Carrier carrier;
  carrier.incoming = std::make_unique<FramedIncoming>(std::move(reader), std::move(frames));
  carrier.outgoing = std::make_unique<FramedOutgoing>(std::move(writer));
  return carrier;
}

}  // namespace corvanel::net
