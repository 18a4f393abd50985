#include "net/frame.hpp"

#include <cstring>
#include <utility>

namespace corvanel::net {

namespace asio = boost::asio;

std::string over_limit_text(std::size_t length) {
  return "message of " + std::to_string(length) + " bytes is over the limit";
}

namespace {

// Large enough for the longest frame with its header, so a frame never waits
// for room in the buffer. Made on the first read and kept: a stream that
// carries a message at a time would otherwise make one per message.
constexpr std::size_t kReadBuffer = 131072;
static_assert(kReadBuffer >= kMaxFrame + 4);

}  // namespace

asio::awaitable<Received> FrameReader::read_frame() {
  for (;;) {
    const std::size_t have = end_ - start_;
    if (have >= 4) {
      const std::uint8_t* header = buffer_.data() + start_;
      std::size_t length = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                           (std::size_t{header[2]} << 8) | std::size_t{header[3]};
      if (length > kMaxFrame) {
        start_ += 4;
        co_return fail(over_limit_text(length));
      }
      if (have - 4 >= length) {
        Bytes frame(header + 4, header + 4 + length);
        start_ += 4 + length;
        if (start_ == end_) start_ = end_ = 0;
        co_return std::optional<Bytes>(std::move(frame));
      }
    }
    if (buffer_.empty()) buffer_.resize(kReadBuffer);  // once: kept for every later message
    // Move the unfinished frame to the front when the rest may not fit behind it.
    if (start_ > 0 && buffer_.size() - start_ < kMaxFrame + 4) {
      std::memmove(buffer_.data(), buffer_.data() + start_, have);
      start_ = 0;
      end_ = have;
    }
    auto got = co_await stream_->read_some(std::span(buffer_).subspan(end_));
    if (!got) co_return std::move(got).error();
    if (*got == 0) {
      if (have < 4) co_return carrier_ended();
      co_return fail("early eof");
    }
    end_ += *got;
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

Result<void> FramedWriter::send(ByteView message) {
  if (message.size() > kMaxFrame) return fail(over_limit_text(message.size()));
  auto length = static_cast<std::uint32_t>(message.size());
  std::uint8_t header[4] = {
      static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  buffer_.insert(buffer_.end(), header, header + 4);
  buffer_.insert(buffer_.end(), message.begin(), message.end());
  return {};
}

asio::awaitable<Result<void>> FramedWriter::ready() {
  if (buffer_.size() - position_ <= kWriteBatch) co_return Result<void>();
  co_return co_await write_all_bytes(stream_, buffer_, position_);
}

asio::awaitable<Result<void>> FramedWriter::flush() {
  co_return co_await write_all_bytes(stream_, buffer_, position_);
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
  asio::awaitable<Result<void>> send(Bytes message) override { co_return frames_.send(message); }
  asio::awaitable<Result<void>> flush() override { return frames_.flush(); }
  asio::awaitable<Result<void>> close() override { return frames_.flush(); }

 private:
  std::unique_ptr<ByteWriter> stream_;
  FramedWriter frames_;
};

}  // namespace

Carrier framed_carrier(std::unique_ptr<ByteReader> reader, std::unique_ptr<ByteWriter> writer) {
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
