#include "net/socket_pipe.hpp"

#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/channel.hpp"
#include "base/notify.hpp"
#include "base/task.hpp"

namespace corvanel::net {

namespace asio = boost::asio;

namespace {

// The two directions each run in a branch of their own, so a write the
// local service does not take never holds up what it sends, and the other
// way round. Each branch reports its end to the pipe's one inbox.
struct SocketSideEnded {};
struct StreamSideEnded {
  std::optional<std::string> reset_reason;
};
using PipeEvent = std::variant<SocketSideEnded, StreamSideEnded>;

template <class Socket>
asio::awaitable<void> socket_to_stream(Socket& socket, StreamWriter writer, Pace& pace,
                                       base::Sender<PipeEvent> inbox) {
  Bytes buffer(kPipeReadSize);
  for (;;) {
    auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (error || count == 0) {
      (void)inbox.send(SocketSideEnded{});
      co_return co_await base::never();
    }
    // A send that did not go (the session refused it or is gone, or the
    // peer took nothing for the whole wait) stops this direction for good;
    // the pipe ends when the stream does.
    Bytes message(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    if (co_await paced_send(pace, writer, std::move(message)) != PaceOutcome::Sent) co_return co_await base::never();
  }
}

template <class Socket>
void shut_down_sending(Socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(Socket::shutdown_send, ignored);
}

template <class Socket>
asio::awaitable<void> stream_to_socket(Socket& socket, SessionStream& stream, base::Sender<PipeEvent> inbox) {
  bool wrote_data = false;
  std::optional<std::string> reset_reason;
  for (;;) {
    std::optional<StreamEvent> event = co_await stream.stream_recv();
    if (auto* data = event ? std::get_if<StreamData>(&*event) : nullptr) {
      // Taken whole before it is acknowledged: a service that reads slowly
      // slows the peer through the stream's window.
      auto [error, written] =
          co_await asio::async_write(socket, asio::buffer(data->bytes), asio::as_tuple(asio::use_awaitable));
      if (error || written != data->bytes.size()) break;
      wrote_data = true;
      stream.ack(data->bytes.size());
      continue;
    }
    auto* reset = event ? std::get_if<StreamReset>(&*event) : nullptr;
    // A reset before any data leaves the socket as it is; the caller drops it.
    if (reset != nullptr && !wrote_data) {
      reset_reason = std::move(reset->reason);
      break;
    }
    shut_down_sending(socket);
    break;
  }
  (void)inbox.send(StreamSideEnded{std::move(reset_reason)});
  co_await base::never();
}

asio::awaitable<PipeEnd> first_end(base::Receiver<PipeEvent>& inbox) {
  // The caller keeps a sender: the inbox does not end while this waits.
  PipeEvent event = std::move(*co_await inbox.recv());
  if (std::holds_alternative<SocketSideEnded>(event)) co_return PipeEnd{PipeEnd::Side::SocketToStream, std::nullopt};
  co_return PipeEnd{PipeEnd::Side::StreamToSocket, std::get<StreamSideEnded>(std::move(event)).reset_reason};
}

}  // namespace

template <class Socket>
asio::awaitable<PipeEnd> pipe_socket_stream(Socket& socket, SessionStream& stream, Pace& pace) {
  auto [sender, inbox] = base::make_channel<PipeEvent>();
  // The race only scopes the branches: they park once done and never win,
  // and they have ended, wherever they were, when it returns.
  auto branches = base::race(socket_to_stream(socket, stream.writer(), pace, sender),
                             stream_to_socket(socket, stream, sender));
  auto ended = co_await base::race(first_end(inbox), std::move(branches));
  co_return std::get<0>(std::move(ended));
}

template asio::awaitable<PipeEnd> pipe_socket_stream(asio::ip::tcp::socket&, SessionStream&, Pace&);
template asio::awaitable<PipeEnd> pipe_socket_stream(asio::local::stream_protocol::socket&, SessionStream&, Pace&);

}  // namespace corvanel::net
