// The socket pipe between a loopback TCP service and one stream of a real
// session pair: one message per socket read, the ends of either side, the
// stream's resets before and after data, and a service that stops reading.
#include "net/socket_pipe.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "core/mux.hpp"
#include "net/tests/session_fixture.hpp"

namespace corvanel::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using testing::text;

// Kernel buffers as small as they go, so that a service that does not
// read holds the pipe's writes up after a few kilobytes.
struct SocketBuffers {
  std::optional<int> service_receive;
  std::optional<int> pipe_send;
};

// A session pair with one stream the device opened, the computer's end
// handed to the pipe with a loopback TCP connection to a service.
struct Rig {
  Rig(Session computer_session, Session device_session, SessionStream pipe_end, SessionStream device_end,
      tcp::socket pipe_socket, tcp::socket service_socket, base::Clock& clock, bool sends_fail)
      : computer(std::move(computer_session)),
        device(std::move(device_session)),
        stream(std::move(pipe_end)),
        peer(std::move(device_end)),
        socket(std::move(pipe_socket)),
        service(std::move(service_socket)),
        pace(sends_fail ? failing_pace(clock) : Pace(kPortPace, stream.flow(), clock)) {}

  // A window of one byte and a flow status whose sender is gone: the first
  // message goes, the next one fails.
  static Pace failing_pace(base::Clock& clock) {
    auto flow = base::make_watch(FlowStatus{}).second;
    return Pace(PaceSettings{1, 1, std::chrono::hours(1)}, std::move(flow), clock);
  }

  Session computer;
  Session device;
  SessionStream stream;  // the pipe's
  SessionStream peer;    // the device's
  tcp::socket socket;    // the pipe's
  tcp::socket service;
  Pace pace;
  std::optional<PipeEnd> end;
  base::Task pipe;
};

asio::awaitable<std::unique_ptr<Rig>> make_rig(asio::io_context& io, base::Clock& clock, SocketBuffers buffers = {},
                                               bool sends_fail = false) {
  auto executor = co_await asio::this_coro::executor;
  tcp::acceptor listener(executor);
  listener.open(tcp::v4());
  if (buffers.service_receive) listener.set_option(asio::socket_base::receive_buffer_size(*buffers.service_receive));
  listener.bind({asio::ip::address_v4::loopback(), 0});
  listener.listen();
  tcp::socket pipe_socket(executor);
  pipe_socket.open(tcp::v4());
  if (buffers.pipe_send) pipe_socket.set_option(asio::socket_base::send_buffer_size(*buffers.pipe_send));
  co_await pipe_socket.async_connect(listener.local_endpoint(), asio::use_awaitable);
  tcp::socket service = co_await listener.async_accept(asio::use_awaitable);

  auto pair = testing::connect_sessions(io, clock);
  auto device_end = co_await pair.device.request_stream(text(R"({"kind":"port","port":80})"));
  auto accepted = co_await pair.computer.accept_stream();
  if (!device_end || !accepted) throw std::runtime_error("the stream did not open");
  auto rig = std::make_unique<Rig>(std::move(pair.computer), std::move(pair.device), std::move(accepted->stream),
                                   std::move(*device_end), std::move(pipe_socket), std::move(service), clock,
                                   sends_fail);
  rig->pipe = base::spawn(executor, [](Rig& rig) -> asio::awaitable<void> {
    rig.end = co_await pipe_socket_stream(rig.socket, rig.stream, rig.pace);
  }(*rig));
  co_return rig;
}

// Ends what the test started: the pipe is over, the sessions close.
asio::awaitable<void> finish(Rig& rig) {
  co_await rig.pipe.join();
  rig.computer.close_session();
  rig.device.close_session();
}

const PipeEnd& ended(const Rig& rig) {
  if (!rig.end) throw std::runtime_error("the pipe gave no end");
  return *rig.end;
}

asio::awaitable<std::string> read_exactly(tcp::socket& socket, std::size_t count) {
  std::string data(count, '\0');
  auto [error, read] = co_await asio::async_read(socket, asio::buffer(data), asio::as_tuple(asio::use_awaitable));
  data.resize(read);
  co_return data;
}

// Everything until the other side shuts down its sending.
asio::awaitable<std::string> read_to_end(tcp::socket& socket) {
  std::string all;
  char chunk[4096];
  for (;;) {
    auto [error, read] = co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    all.append(chunk, read);
    if (error) co_return all;
  }
}

asio::awaitable<void> write(tcp::socket& socket, std::string_view data) {
  co_await asio::async_write(socket, asio::buffer(data), asio::use_awaitable);
}

// The device's next data message, acknowledged; nothing at the end.
asio::awaitable<std::optional<Bytes>> next_data(SessionStream& stream) {
  auto event = co_await stream.stream_recv();
  auto* data = event ? std::get_if<StreamData>(&*event) : nullptr;
  if (data == nullptr) co_return std::nullopt;
  stream.ack(data->bytes.size());
  co_return std::move(data->bytes);
}

std::string pattern(std::size_t offset, std::size_t count) {
  std::string data(count, '\0');
  for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<char>('a' + (offset + i) % 23);
  return data;
}

// The device sends `total` bytes of the pattern in messages of 4096 bytes,
// counting what the session took; it stops when a send fails.
struct Sender {
  std::size_t sent = 0;
  bool done = false;
};
asio::awaitable<void> send_pattern(SessionStream& stream, std::size_t total, Sender& progress) {
  while (progress.sent < total) {
    std::string piece = pattern(progress.sent, std::min<std::size_t>(4096, total - progress.sent));
    if (!co_await stream.stream_send(text(piece))) break;
    progress.sent += piece.size();
  }
  progress.done = true;
}

asio::awaitable<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

class SocketPipe : public ::testing::Test {
 protected:
  asio::io_context io;
  base::SystemClock clock;
};

TEST_F(SocketPipe, EachReadIsOneMessageAndTheServiceClosingEndsThePipe) {
  testing::run(io, [&]() -> asio::awaitable<void> {
    auto rig = co_await make_rig(io, clock);
    for (std::size_t size : {std::size_t{4096}, std::size_t{1}}) {
      std::string sent = pattern(0, size);
      co_await write(rig->service, sent);
      EXPECT_EQ(co_await next_data(rig->peer), std::optional<Bytes>(text(sent))) << size;
    }
    // More than one read's worth: no message over 4096 bytes, nothing lost.
    std::string long_text = pattern(7, 10000);
    co_await write(rig->service, long_text);
    std::string joined;
    while (joined.size() < long_text.size()) {
      auto message = co_await next_data(rig->peer);
      if (!message) break;
      EXPECT_LE(message->size(), kPipeReadSize);
      joined.append(message->begin(), message->end());
    }
    EXPECT_EQ(joined, long_text);

    // The device still sends while the service closes its side.
    EXPECT_TRUE(co_await rig->peer.stream_send(text("to the service")));
    EXPECT_EQ(co_await read_exactly(rig->service, 14), "to the service");
    rig->service.shutdown(tcp::socket::shutdown_send);
    co_await finish(*rig);
    EXPECT_EQ(ended(*rig).first_ended, PipeEnd::Side::SocketToStream);
    EXPECT_EQ(ended(*rig).reset_reason, std::nullopt);
  });
}

// A write the service does not take must not keep the pipe from ending when
// the service closes its sending side.
TEST_F(SocketPipe, TheServiceClosingEndsThePipeWhileAWriteToItWaits) {
  testing::run(io, [&]() -> asio::awaitable<void> {
    auto rig = co_await make_rig(io, clock, SocketBuffers{4096, 4096});
    Sender progress;
    base::Task sending = base::spawn(co_await asio::this_coro::executor, send_pattern(rig->peer, 1 << 20, progress));
    // Past what the kernel buffers hold: the pipe's write is stuck.
    while (progress.sent < mux::kWindow) co_await yield();
    rig->service.shutdown(tcp::socket::shutdown_send);
    co_await rig->pipe.join();
    EXPECT_EQ(ended(*rig).first_ended, PipeEnd::Side::SocketToStream);
    // As the caller does: the stream closes, which stops the device.
    rig->stream.reset_stream("done");
    co_await sending.join();
    co_await finish(*rig);
  });
}

TEST_F(SocketPipe, TheDeviceClosingShutsTheServiceWriteSide) {
  testing::run(io, [&]() -> asio::awaitable<void> {
    auto rig = co_await make_rig(io, clock);
    co_await write(rig->service, "service talks");
    EXPECT_EQ(co_await next_data(rig->peer), std::optional<Bytes>(text("service talks")));
    EXPECT_TRUE(co_await rig->peer.stream_send(text("last words")));
    { SessionStream closing = std::move(rig->peer); }
    // The pipe shut its write side: the service reads to an end while the
    // socket itself is still open.
    EXPECT_EQ(co_await read_to_end(rig->service), "last words");
    co_await finish(*rig);
    EXPECT_EQ(ended(*rig).first_ended, PipeEnd::Side::StreamToSocket);
    EXPECT_EQ(ended(*rig).reset_reason, std::nullopt);
    EXPECT_TRUE(rig->socket.is_open());
  });
}

TEST_F(SocketPipe, AResetBeforeDataIsTheResultAndAResetAfterDataShutsTheWriteSide) {
  struct Case {
    const char* data_first;  // sent by the device before its reset, if any
    std::optional<std::string> result;
  };
  for (const Case& c : {Case{nullptr, "not wanted"}, Case{"some data", std::nullopt}}) {
    SCOPED_TRACE(c.data_first ? "after data" : "before data");
    asio::io_context io;
    testing::run(io, [&]() -> asio::awaitable<void> {
      auto rig = co_await make_rig(io, clock);
      std::string expected = c.data_first ? c.data_first : "";
      if (c.data_first) {
        EXPECT_TRUE(co_await rig->peer.stream_send(text(c.data_first)));
        EXPECT_EQ(co_await read_exactly(rig->service, expected.size()), expected);
      }
      rig->peer.reset_stream("not wanted");
      co_await rig->pipe.join();
      EXPECT_EQ(ended(*rig).first_ended, PipeEnd::Side::StreamToSocket);
      EXPECT_EQ(ended(*rig).reset_reason, c.result);
      if (c.result) {
        // Not shut down: the socket still writes.
        co_await write(rig->socket, "still open");
        EXPECT_EQ(co_await read_exactly(rig->service, 10), "still open");
      } else {
        EXPECT_EQ(co_await read_to_end(rig->service), "");
      }
      co_await finish(*rig);
    });
  }
}

// Acknowledgements follow what the service takes, so a service that stops
// reading stops the device once the stream's window is used up; nothing is
// lost when it reads again.
TEST_F(SocketPipe, AServiceThatStopsReadingStopsTheAcknowledgements) {
  testing::run(io, [&]() -> asio::awaitable<void> {
    auto rig = co_await make_rig(io, clock, SocketBuffers{4096, 4096});
    constexpr std::size_t kTotal = 1 << 20;
    Sender progress;
    base::Task sending = base::spawn(co_await asio::this_coro::executor, send_pattern(rig->peer, kTotal, progress));
    while (progress.sent < mux::kWindow) co_await yield();
    // The credit back is what a few kilobytes of kernel buffers took, far
    // from the window the device used.
    EXPECT_LT(rig->peer.flow().borrow().granted_total, mux::kWindow / 4);
    EXPECT_FALSE(progress.done);

    EXPECT_EQ(co_await read_exactly(rig->service, kTotal), pattern(0, kTotal));
    co_await sending.join();
    EXPECT_EQ(progress.sent, kTotal);
    rig->peer.reset_stream("enough");
    co_await finish(*rig);
    EXPECT_EQ(ended(*rig).first_ended, PipeEnd::Side::StreamToSocket);
  });
}

// A send that fails stops reading the service for good but leaves the
// other direction and the pipe running: even the service's end is then
// not noticed.
TEST_F(SocketPipe, AFailedSendStopsThatDirectionOnly) {
  testing::run(io, [&]() -> asio::awaitable<void> {
    auto rig = co_await make_rig(io, clock, {}, true);
    co_await write(rig->service, "first message");
    EXPECT_EQ(co_await next_data(rig->peer), std::optional<Bytes>(text("first message")));
    co_await write(rig->service, "second");
    EXPECT_TRUE(co_await rig->peer.stream_send(text("still here")));
    EXPECT_EQ(co_await read_exactly(rig->service, 10), "still here");
    co_await write(rig->service, "third");
    rig->service.shutdown(tcp::socket::shutdown_send);
    EXPECT_TRUE(co_await rig->peer.stream_send(text("and again")));
    EXPECT_EQ(co_await read_exactly(rig->service, 9), "and again");
    EXPECT_FALSE(rig->end.has_value());
    rig->peer.reset_stream("enough");
    co_await finish(*rig);
    EXPECT_EQ(ended(*rig).first_ended, PipeEnd::Side::StreamToSocket);
    EXPECT_EQ(ended(*rig).reset_reason, std::nullopt);
  });
}

}  // namespace
}  // namespace corvanel::net
