#pragma once
// ByteReader and ByteWriter over an Asio stream shared by both halves. Every
// operation runs on the stream's strand, so the reading and the writing task
// may live on different threads of the pool.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <memory>
#include <tuple>
#include <utility>

#include "base/task.hpp"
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
class StrandStream : public std::enable_shared_from_this<StrandStream<Stream>> {
 public:
  using Strand = asio::strand<typename Stream::executor_type>;

  explicit StrandStream(Stream stream)
      : strand_(asio::make_strand(stream.get_executor())), stream_(std::move(stream)) {}

  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> into) {
    auto [ec, n] = co_await on_strand([into](Stream& stream) {
      return stream.async_read_some(asio::buffer(into.data(), into.size()),
                                    asio::as_tuple(asio::use_awaitable));
    });
    if (n > 0) co_return n;
    if (ec == asio::error::eof) co_return std::size_t{0};
    throw_if_aborted(ec);
    if (ec) co_return fail(ec.message());
    co_return n;
  }

  asio::awaitable<Result<std::size_t>> write_some(ByteView bytes) {
    auto [ec, n] = co_await on_strand([bytes](Stream& stream) {
      return stream.async_write_some(asio::buffer(bytes.data(), bytes.size()),
                                     asio::as_tuple(asio::use_awaitable));
    });
    if (n > 0) co_return n;
    throw_if_aborted(ec);
    if (ec) co_return fail(write_failure_text(ec));
    co_return n;
  }

 private:
  using Outcome = std::tuple<boost::system::error_code, std::size_t>;

  // Starts the operation on the strand and waits for it there; a cancellation
  // of the caller reaches the operation.
  template <class Start>
  asio::awaitable<Outcome> on_strand(Start start) {
    return base::run_on(strand_, run(this->shared_from_this(), std::move(start)));
  }

  // The parameters keep the stream and the operation alive in the frame.
  template <class Start>
  static asio::awaitable<Outcome> run(std::shared_ptr<StrandStream> self, Start start) {
    co_return co_await start(self->stream_);
  }

  Strand strand_;
  Stream stream_;
};

template <class Stream>
class SharedReader final : public ByteReader {
 public:
  explicit SharedReader(std::shared_ptr<StrandStream<Stream>> stream)
      : stream_(std::move(stream)) {}
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    return stream_->read_some(into);
  }

 private:
  std::shared_ptr<StrandStream<Stream>> stream_;
};

template <class Stream>
class SharedWriter final : public ByteWriter {
 public:
  explicit SharedWriter(std::shared_ptr<StrandStream<Stream>> stream)
      : stream_(std::move(stream)) {}
  asio::awaitable<Result<std::size_t>> write_some(ByteView bytes) override {
    return stream_->write_some(bytes);
  }

 private:
  std::shared_ptr<StrandStream<Stream>> stream_;
};

// Both halves of one stream.
template <class Stream>
std::pair<std::unique_ptr<ByteReader>, std::unique_ptr<ByteWriter>> split_stream(Stream stream) {
  auto shared = std::make_shared<StrandStream<Stream>>(std::move(stream));
  return {std::make_unique<SharedReader<Stream>>(shared),
          std::make_unique<SharedWriter<Stream>>(shared)};
}

}  // namespace corvanel::net::detail
