#pragma once
// Term streams end to end for tests and benchmarks: a session pair over a
// Unix socket pair, the computer's end running the terminal bridge for every
// stream the device opens, and viewers at the device's end that read and
// acknowledge frames the way a real viewer does (or stop acknowledging, to
// fall behind).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "base/notify.hpp"
#include "base/task.hpp"
#include "daemon/records/json.hpp"
#include "daemon/records/streams.hpp"
#include "daemon/terminals/term_bridge.hpp"
#include "daemon/terminals/term_frames.hpp"
#include "net/tests/session_fixture.hpp"

namespace corvanel::daemon::testing {

namespace asio = boost::asio;

inline asio::awaitable<void> pause(std::chrono::milliseconds time) {
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(asio::use_awaitable);
}

// Waits up to `limit` for `done`; whether it came.
template <class Done>
asio::awaitable<bool> wait_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    co_await pause(std::chrono::milliseconds(5));
  }
  co_return true;
}

// What one viewer has seen.
struct ViewerLog {
  int replays = 0;
  std::string replay;  // the newest replay
  std::string output;  // the output since the newest replay
  std::uint64_t output_total = 0;
  std::vector<std::string> notices;
  std::optional<std::string> reset;
  bool ended = false;
  bool acking = true;  // false holds the acknowledgement of the next frame back
  base::Notify changed;  // after every frame and at the end
};

inline void take_frame(ViewerLog& log, ByteView frame) {
  if (frame.empty()) return;
  std::string payload(reinterpret_cast<const char*>(frame.data()) + 1, frame.size() - 1);
  switch (static_cast<FrameKind>(frame[0])) {
    case FrameKind::Replay:
      // Every replay starts by resetting the terminal.
      if (payload.starts_with("\x1b" "c")) {
        ++log.replays;
        log.replay.clear();
        log.output.clear();
      }
      log.replay += payload;
      break;
    case FrameKind::Output:
      log.output += payload;
      log.output_total += payload.size();
      break;
    case FrameKind::SizeNotice:
      log.notices.push_back(payload);
      break;
  }
}

// The device's end of one term stream. Dropping it closes the stream.
class TermViewer {
 public:
  TermViewer(asio::any_io_executor executor, net::SessionStream stream)
      : log_(std::make_shared<ViewerLog>()), writer_(stream.writer()) {
    reader_ = base::spawn(executor, read(std::move(stream), log_));
  }

  ViewerLog& log() { return *log_; }

  // Waits up to `limit` for `done`, looking after every frame; whether it came.
  template <class Done>
  asio::awaitable<bool> wait(Done done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    static base::SystemClock clock;
    auto deadline = clock.now() + limit;
    while (!done()) {
      auto left = deadline - clock.now();
      if (left <= left.zero()) co_return false;
      (void)co_await base::timeout(clock, left, log_->changed.notified());
    }
    co_return true;
  }

  asio::awaitable<void> send(std::uint8_t kind, std::string_view payload) {
    Bytes message{kind};
    message.insert(message.end(), payload.begin(), payload.end());
    auto sent = co_await writer_.writer_send(std::move(message));
    EXPECT_TRUE(sent.ok());
  }

 private:
  // Owns the stream, so that cancelling it closes the stream.
  static asio::awaitable<void> read(net::SessionStream stream, std::shared_ptr<ViewerLog> log) {
    for (;;) {
      std::optional<net::StreamEvent> event = co_await stream.stream_recv();
      if (event) {
        if (auto* reset = std::get_if<net::StreamReset>(&*event)) log->reset = reset->reason;
      }
      auto* data = event ? std::get_if<net::StreamData>(&*event) : nullptr;
      if (data == nullptr) {
        log->ended = true;
        log->changed.notify_one();
        co_return;
      }
      take_frame(*log, data->bytes);
      log->changed.notify_one();
      while (!log->acking) co_await pause(std::chrono::milliseconds(2));
      stream.ack(data->bytes.size());
    }
  }

  std::shared_ptr<ViewerLog> log_;
  net::StreamWriter writer_;
  base::Task reader_;
};

// The two ends, with the bridges of every stream the device opened.
class TermStreams {
 public:
  // The clock outlives the io_context's run: the sessions end after this.
  // `hold` is the terminals' size hold; a fresh one, never set, by default.
  TermStreams(asio::io_context& io, base::Clock& clock, std::shared_ptr<Sessions> registry,
              std::shared_ptr<base::WatchSender<bool>> hold = nullptr)
      : clock_(clock), registry_(std::move(registry)), sessions_(net::testing::connect_sessions(io, clock)) {
    if (!hold) hold = std::make_shared<base::WatchSender<bool>>(std::move(base::make_watch(false).first));
    hold_sender_ = std::move(hold);
    accepting_ = base::spawn(io.get_executor(), accept());
  }

  // Chunks the bridges handed to their input hook.
  const std::vector<std::string>& typed() const { return *typed_; }

  // Opens a term stream and starts reading it.
  asio::awaitable<std::unique_ptr<TermViewer>> open(records::Open open) {
    open.kind = "term";
    std::string payload = records::write_compact(open);
    auto stream = co_await sessions_.device.request_stream(Bytes(payload.begin(), payload.end()));
    EXPECT_TRUE(stream.ok());
    co_return std::make_unique<TermViewer>(co_await asio::this_coro::executor, std::move(*stream));
  }

  // Cancels the bridge of the n-th stream opened, as a connection's end does.
  void cut_bridge(std::size_t n) { bridges_.at(n) = base::Task(); }

  // Ends both sessions; the bridges end with them.
  void close() {
    sessions_.device.close_session();
    sessions_.computer.close_session();
  }

 private:
  asio::awaitable<void> accept() {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      std::optional<net::AcceptedStream> accepted = co_await sessions_.computer.accept_stream();
      if (!accepted) co_return;
      std::string_view text(reinterpret_cast<const char*>(accepted->payload.data()), accepted->payload.size());
      auto open = records::read<records::Open>(text);
      if (!open) {
        ADD_FAILURE() << "bad open record";
        co_return;
      }
      TermBridgeSetup setup{.registry = registry_,
                            .viewer_sizes = viewer_sizes_,
                            .term = open->term,
                            .size = TermSize{open->cols, open->rows},
                            .readonly = open->readonly,
                            .sizes = open->sizes,
                            .input_hook = [typed = typed_](ByteView chunk) { typed->emplace_back(chunk.begin(), chunk.end()); },
                            .hold = hold_sender_->subscribe()};
      bridges_.push_back(base::spawn(executor, term_bridge(std::move(accepted->stream), std::move(setup), clock_)));
    }
  }

  base::Clock& clock_;
  std::shared_ptr<Sessions> registry_;
  std::shared_ptr<ViewerSizes> viewer_sizes_ = std::make_shared<ViewerSizes>();
  net::testing::SessionPair sessions_;
  std::shared_ptr<base::WatchSender<bool>> hold_sender_;
  std::shared_ptr<std::vector<std::string>> typed_ = std::make_shared<std::vector<std::string>>();
  std::vector<base::Task> bridges_;  // in the order the streams were opened
  base::Task accepting_;
};

}  // namespace corvanel::daemon::testing
