#include "daemon/terminals/control_client.hpp"

#include <fcntl.h>

#include <array>
#include <csignal>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace corvanel::daemon {

namespace asio = boost::asio;

namespace {

// A read's output reaches a stream's queue a few reads later on a busy
// thread: reads of 16 KiB keep what a gate lets through before the queue
// shows it well below the queue's limit of two windows.
constexpr std::size_t kReadBuffer = 16384;
// tmux cuts a client's output into pieces as small as 32 bytes, each with
// its own line and escaping work, once the pipe to it is nearly full: a
// pipe with room for a burst keeps tmux writing whole blocks.
constexpr int kOutputPipeSize = 1 << 20;

// Reads once into the reader; false once the output has ended.
asio::awaitable<bool> read_once(asio::posix::stream_descriptor& out, std::vector<std::uint8_t>& buffer,
                                ControlReader& reader, std::vector<TmuxEvent>& events) {
  boost::system::error_code error;
  std::size_t n = co_await out.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
  if (error) {
    reader.finish(events);
  } else {
    reader.feed(ByteView(buffer.data(), n), events);
  }
  co_return !reader.ended();
}

asio::awaitable<void> read_events(asio::posix::stream_descriptor out, ControlReader reader, TmuxEventSink sink,
                                  ReadGate gate) {
  std::vector<std::uint8_t> buffer(kReadBuffer);
  std::vector<TmuxEvent> events;
  bool more = !reader.ended();
  while (more) {
    if (gate) co_await gate();
    more = co_await read_once(out, buffer, reader, events);
    for (auto& event : events) {
      if (!sink(std::move(event))) co_return;  // the stream has gone
    }
    events.clear();
  }
}

}  // namespace

asio::awaitable<Result<TmuxControlClient>> TmuxControlClient::attach(std::shared_ptr<ConnectGate> turns,
                                                                     base::ProcessSpec plan, TmuxEventSink sink,
                                                                     ReadGate gate) {
  auto executor = co_await asio::this_coro::executor;
  base::AsyncMutex::Guard turn = co_await turns->turn();
  auto started = base::Child::start(executor, plan, base::ChildPipes{.in = true, .out = true, .err = false});
  if (!started) co_return started.error();
  auto child = std::make_unique<base::Child>(std::move(*started));

  asio::posix::stream_descriptor out = std::move(child->stdout_pipe());
  // Refused above the system's limit for pipes; the default size still works.
  (void)::fcntl(out.native_handle(), F_SETPIPE_SZ, kOutputPipeSize);
  ControlReader reader;
  std::vector<std::uint8_t> buffer(kReadBuffer);
  std::vector<TmuxEvent> early;
  // A client whose attach failed is read to its end, which comes at once.
  while ((!reader.attached() || reader.attach_failed()) && co_await read_once(out, buffer, reader, early)) {
  }
  for (auto& event : early) (void)sink(std::move(event));

  bool ended = reader.ended();
  base::Task task = base::spawn(executor, read_events(std::move(out), std::move(reader), std::move(sink), std::move(gate)));
  co_return TmuxControlClient(std::move(turns), std::move(child), std::move(task), ended);
}

TmuxControlClient::TmuxControlClient(std::shared_ptr<ConnectGate> turns, std::unique_ptr<base::Child> child,
                                     base::Task reader, bool ended_at_start)
    : turns_(std::move(turns)),
      child_(std::move(child)),
      reader_(std::move(reader)),
      ended_at_start_(ended_at_start) {}

TmuxControlClient::~TmuxControlClient() = default;

asio::awaitable<Result<void>> TmuxControlClient::write(std::string_view commands) {
  boost::system::error_code error;
  co_await asio::async_write(child_->stdin_pipe(), asio::buffer(commands),
                             asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return fail(error.message());
  co_return Result<void>();
}

asio::awaitable<void> TmuxControlClient::stop() {
  base::AsyncMutex::Guard turn = co_await turns_->turn();
  child_->kill(SIGKILL);
  (void)co_await child_->wait();
  // tmux tells the others of the client's end once it has seen it go.
  co_await turns_->settle();
}

}  // namespace corvanel::daemon
