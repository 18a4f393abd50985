#pragma once
// ByteReader and ByteWriter over an Asio stream shared by both halves; the
// reading and the writing task may live on different threads of the pool.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <algorithm>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "net/byte_stream.hpp"

namespace corvanel::net::detail {

namespace asio = boost::asio;

// Cancellation leaves as the usual exception and takes nothing from the stream.
inline void throw_if_aborted(const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
}

// What a failed write means to the people reading the error.
inline std::string write_failure_text(const boost::system::error_code& ec) {
  if (ec == asio::error::broken_pipe || ec == asio::error::connection_reset)
    return "the other side stopped reading";
  return ec.message();
}

template <class Stream>
class SharedStream {
 public:
  explicit SharedStream(Stream stream) : stream_(std::move(stream)) {}

  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> into) {
    auto [ec, n] = co_await start(
        [](Stream& stream, asio::mutable_buffer buffer, auto handler) {
          stream.async_read_some(buffer, std::move(handler));
        },
        asio::mutable_buffer(into.data(), into.size()));
    if (n > 0) co_return n;
    if (ec == asio::error::eof) co_return std::size_t{0};
    throw_if_aborted(ec);
    if (ec) co_return fail(ec.message());
    co_return n;
  }

  asio::awaitable<Result<std::size_t>> write_some(ByteView bytes) {
    auto [ec, n] = co_await start(
        [](Stream& stream, asio::const_buffer buffer, auto handler) {
          stream.async_write_some(buffer, std::move(handler));
        },
        asio::const_buffer(bytes.data(), bytes.size()));
    if (n > 0) co_return n;
    throw_if_aborted(ec);
    if (ec) co_return fail(write_failure_text(ec));
    co_return n;
  }

  asio::awaitable<Result<std::size_t>> write_parts(std::span<const ByteView> parts) {
    // Owned by the operation, which keeps its own copy of the sequence.
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(std::min(parts.size(), kMostParts));
    for (ByteView part : parts.first(buffers.capacity())) buffers.emplace_back(part.data(), part.size());
    auto [ec, n] = co_await start(
        [](Stream& stream, const std::vector<asio::const_buffer>& buffers, auto handler) {
          stream.async_write_some(buffers, std::move(handler));
        },
        std::move(buffers));
    if (n > 0) co_return n;
    throw_if_aborted(ec);
    if (ec) co_return fail(write_failure_text(ec));
    co_return n;
  }

 private:
  // Parts taken by one gathered write; the rest wait for the next.
  static constexpr std::size_t kMostParts = 16;

  // The reading and the writing task may run on two threads at once: their
  // operations are started one at a time, under the lock. The operation
  // completes on the caller's own executor and takes its cancellation, so a
  // read or write costs no hop to another executor and back.
  template <class Operation, class Buffer>
  auto start(Operation operation, Buffer buffer) {
    using Token = decltype(asio::as_tuple(asio::use_awaitable));
    Token token = asio::as_tuple(asio::use_awaitable);
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, operation](auto handler, Buffer buffer) {
          std::lock_guard lock(start_mutex_);
          operation(stream_, buffer, std::move(handler));
        },
        token, std::move(buffer));
  }

  std::mutex start_mutex_;
  Stream stream_;
};

template <class Stream>
class SharedReader final : public ByteReader {
 public:
  explicit SharedReader(std::shared_ptr<SharedStream<Stream>> stream)
      : stream_(std::move(stream)) {}
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    return stream_->read_some(into);
  }

 private:
  std::shared_ptr<SharedStream<Stream>> stream_;
};

template <class Stream>
class SharedWriter final : public ByteWriter {
 public:
  explicit SharedWriter(std::shared_ptr<SharedStream<Stream>> stream)
      : stream_(std::move(stream)) {}
  asio::awaitable<Result<std::size_t>> write_some(ByteView bytes) override {
    return stream_->write_some(bytes);
  }
  asio::awaitable<Result<std::size_t>> write_parts(std::span<const ByteView> parts) override {
    return stream_->write_parts(parts);
  }

 private:
  std::shared_ptr<SharedStream<Stream>> stream_;
};

// Both halves of one stream.
template <class Stream>
std::pair<std::unique_ptr<ByteReader>, std::unique_ptr<ByteWriter>> split_stream(Stream stream) {
  auto shared = std::make_shared<SharedStream<Stream>>(std::move(stream));
  return {std::make_unique<SharedReader<Stream>>(shared),
          std::make_unique<SharedWriter<Stream>>(shared)};
}

}  // namespace corvanel::net::detail
