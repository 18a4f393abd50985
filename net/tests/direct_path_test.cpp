#include "net/direct_path.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/write.hpp>

#include "base/notify.hpp"
#include "base/task.hpp"
#include "net/asio_byte_stream.hpp"
#include "net/frame.hpp"
#include "net/stream_carrier.hpp"
#include "net/tests/run_async.hpp"

namespace corvanel::net {
namespace {

namespace asio = boost::asio;
using asio::local::stream_protocol;

// A word check that ends with `result` once `go` is notified.
asio::awaitable<Result<void>> word_check(base::Notify& go, Result<void> result) {
  co_await go.notified();
  co_return result;
}

struct DirectPath {
  asio::io_context io;
  stream_protocol::socket computer{io}, device_socket{io};
  std::optional<Carrier> device;
  base::Notify go;
  std::optional<Result<void>> served;

  explicit DirectPath(Result<void> check_result) {
    asio::local::connect_pair(computer, device_socket);
    auto [receive, send] = detail::split_stream(std::move(computer));
    base::spawn(io.get_executor(),
                [](DirectPath& path, std::unique_ptr<ByteReader> receive,
                   std::unique_ptr<ByteWriter> send, Result<void> check) -> asio::awaitable<void> {
                  path.served.emplace(co_await serve_direct_path(
                      *receive, *send, word_check(path.go, std::move(check))));
                }(*this, std::move(receive), std::move(send), std::move(check_result)))
        .detach();
  }
};

TEST(DirectPath, EchoesEveryFrameWhileTheWordsAreChecked) {
  DirectPath path(Result<void>{});
  path.device.emplace(stream_carrier(std::move(path.device_socket)));
  const std::vector<Bytes> frames = {Bytes{}, Bytes{'e', 'c', 'h', 'o'}, Bytes(71680, 'w')};
  auto echoed = testing::run_async(path.io, [&]() -> asio::awaitable<std::vector<Bytes>> {
    std::vector<Bytes> echoed;
    for (const Bytes& frame : frames) {
      EXPECT_TRUE((co_await path.device->outgoing->send(frame)).ok());
      EXPECT_TRUE((co_await path.device->outgoing->flush()).ok());
      Received back = co_await path.device->incoming->next();
      if (back.ok() && back->has_value()) echoed.push_back(std::move(**back));
    }
    path.go.notify_one();
    co_return echoed;
  });
  EXPECT_EQ(echoed, frames);
  ASSERT_TRUE(path.served);
  EXPECT_TRUE(path.served->ok());
}

TEST(DirectPath, EndsWithTheFirstOfTheCheckAndTheEcho) {
  {
    SCOPED_TRACE("the word check fails");
    DirectPath path(fail("the words do not match"));
    path.io.poll();
    path.go.notify_one();
    path.io.run();
    ASSERT_TRUE(path.served);
    EXPECT_EQ(path.served->error().message, "the words do not match");
  }
  {
    SCOPED_TRACE("the device leaves");
    DirectPath path(Result<void>{});
    path.device_socket.close();
    path.io.run();
    ASSERT_TRUE(path.served);
    EXPECT_EQ(path.served->error().message, "early eof");
  }
  {
    SCOPED_TRACE("a frame over the limit");
    DirectPath path(Result<void>{});
    const std::uint8_t header[4] = {0x00, 0x01, 0x18, 0x01};
    asio::write(path.device_socket, asio::buffer(header));
    path.io.run();
    ASSERT_TRUE(path.served);
    EXPECT_EQ(path.served->error().message, "message of 71681 bytes is over the limit");
  }
}

}  // namespace
}  // namespace corvanel::net
