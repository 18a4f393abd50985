#include "net/frame.hpp"

#include <utility>

namespace corvanel::net {

namespace asio = boost::asio;

std::string over_limit_text(std::size_t length) {
  return "message of " + std::to_string(length) + " bytes is over the limit";
}

asio::awaitable<Received> FrameReader::read_frame() {
  while (!in_body_) {
    if (header_have_ == header_.size()) {
      std::size_t length = (std::size_t{header_[0]} << 24) | (std::size_t{header_[1]} << 16) |
                           (std::size_t{header_[2]} << 8) | std::size_t{header_[3]};
      header_have_ = 0;
      if (length > kMaxFrame) co_return fail(over_limit_text(length));
      body_.assign(length, 0);
      body_have_ = 0;
      in_body_ = true;
      break;
    }
    auto got = co_await stream_.read_some(std::span(header_).subspan(header_have_));
    if (!got) co_return std::move(got).error();
    if (*got == 0) co_return carrier_ended();
    header_have_ += *got;
  }
  while (body_have_ < body_.size()) {
    auto got = co_await stream_.read_some(std::span(body_).subspan(body_have_));
    if (!got) co_return std::move(got).error();
    if (*got == 0) co_return fail("early eof");
    body_have_ += *got;
  }
  in_body_ = false;
  co_return std::optional<Bytes>(std::exchange(body_, {}));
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
  explicit FramedIncoming(std::unique_ptr<ByteReader> stream)
      : stream_(std::move(stream)), frames_(*stream_) {}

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
  Carrier carrier;
  carrier.incoming = std::make_unique<FramedIncoming>(std::move(reader));
  carrier.outgoing = std::make_unique<FramedOutgoing>(std::move(writer));
  return carrier;
}

}  // namespace corvanel::net
