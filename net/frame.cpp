#include "net/frame.hpp"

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
