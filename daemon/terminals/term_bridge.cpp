#include "daemon/terminals/term_bridge.hpp"

#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "base/channel.hpp"
#include "base/inbox.hpp"
#include "base/notify.hpp"
#include "base/task.hpp"
#include "daemon/terminals/control_client.hpp"
#include "daemon/terminals/session_error.hpp"
#include "daemon/terminals/term_bridge_state.hpp"
#include "daemon/terminals/term_frames.hpp"
#include "daemon/terminals/tmux_commands.hpp"
#include "daemon/terminals/tmux_run.hpp"
#include "daemon/terminals/viewer_sizes.hpp"
#include "net/pace.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;

namespace {

constexpr auto kWriterGrace = std::chrono::milliseconds(500);
// tmux's output is left unread while more than a window of output is queued
// and the writer can send it: on one busy thread, reading on would let a
// burst from tmux outrun a writer that is only waiting for its turn, and
// count a viewer that keeps up as behind. A writer that has waited this long
// for the viewer's credit means the viewer is truly behind: tmux is read on,
// and the queue's limit gives the viewer a snapshot for what it missed.
constexpr auto kReadHold = std::chrono::milliseconds(250);

struct HoldChanged {
  bool held = false;
};
struct QueueDrained {};
// What the viewer sent; nothing once the stream's events have ended.
struct ViewerMessage {
  std::optional<net::StreamEvent> event;
};
// The bridge's one inbox takes these from tmux, the size hold, the frame
// queue and the viewer, one at a time in the order they came.
using BridgeInput = std::variant<TmuxEvent, HoldChanged, QueueDrained, ViewerMessage>;

asio::awaitable<void> forward_hold_changes(base::WatchReceiver<bool> hold, base::Sender<BridgeInput> inputs) {
  auto next = [hold = std::move(hold)]() mutable -> asio::awaitable<std::optional<HoldChanged>> {
    bool open = co_await hold.changed();
    if (!open) co_return std::nullopt;
    co_return HoldChanged{hold.borrow()};
  };
  co_await base::forward_to_inbox(std::move(next), std::move(inputs));
}

asio::awaitable<void> forward_viewer_messages(net::StreamReader reader, base::Sender<BridgeInput> inputs) {
  auto next = [reader = std::move(reader)]() mutable -> asio::awaitable<std::optional<ViewerMessage>> {
    std::optional<net::StreamEvent> event = co_await reader.reader_recv();
    if (!event) co_return std::nullopt;
    co_return ViewerMessage{std::move(event)};
  };
  co_await base::forward_to_inbox(std::move(next), std::move(inputs), BridgeInput(ViewerMessage{}));
}

// Sends the queued frames while the pacing window has room for them; the
// queue learns the window, by which the bridge judges how far the viewer
// lags. Ends once the queue is closed and empty, or when a send fails.
asio::awaitable<void> write_frames(std::shared_ptr<FrameQueue> queue, std::shared_ptr<base::Notify> ready,
                                   net::StreamWriter writer, net::Pace pace) {
  for (;;) {
    // Room for the largest frame first: a frame stays queued (and counts as
    // queued) until it can go. A viewer may stay silent for long; the frame
    // waits for it.
    net::PaceOutcome room = net::PaceOutcome::GaveUp;
    queue->set_waiting_since(pace.clock->now());
    while (room == net::PaceOutcome::GaveUp) room = co_await net::wait_pace_room(pace, kMaxFramePayload + 1);
    queue->set_waiting_since(std::nullopt);
    queue->set_window(pace.control.window);
    if (room != net::PaceOutcome::Sent) co_return;
    std::optional<Bytes> frame = queue->pop_frame();
    if (!frame) {
      if (queue->closed()) co_return;
      co_await ready->notified();
      continue;
    }
    net::PaceOutcome sent = co_await net::paced_send(pace, writer, std::move(*frame));
    if (sent != net::PaceOutcome::Sent) co_return;
  }
}

asio::awaitable<void> wait_for_queue_room(std::shared_ptr<FrameQueue> queue, std::shared_ptr<base::Notify> room,
                                          base::Clock& clock) {
  while (!queue->has_room() && !queue->closed()) {
    auto since = queue->waiting_since();
    if (since && clock.now() - *since >= kReadHold) co_return;
    asio::awaitable<void> made = room->notified();
    (void)co_await base::timeout(clock, kReadHold, std::move(made));
  }
}

class BridgeRun {
 public:
  BridgeRun(net::SessionStream& stream, TermBridgeSetup& setup, base::Clock& clock, TmuxControlClient& client,
            std::shared_ptr<FrameQueue> queue)
      : stream_(stream),
        setup_(setup),
        clock_(clock),
        client_(client),
        state_(*setup.viewer_sizes, std::move(queue),
               TermBridgeOptions{viewer_key(setup.registry->tmux_server().socket, setup.term),
                                 tmux::pane_target(setup.term), setup.size, setup.readonly, setup.sizes,
                                 setup.hold.borrow()}) {}

  // Runs the stream until it ends: the reason to reset it with, none when
  // the viewer closed it.
  asio::awaitable<std::optional<std::string>> run(base::Receiver<BridgeInput>& inputs) {
    std::optional<std::string> end = co_await carry_out(state_.start(clock_.now()));
    while (!end) {
      // The caller keeps a sender: the inbox does not end while this runs.
      std::optional<BridgeInput> input = co_await inputs.recv();
      auto* message = std::get_if<ViewerMessage>(&*input);
      if (message == nullptr) {
        end = co_await take(std::move(*input));
        continue;
      }
      auto* data = message->event ? std::get_if<net::StreamData>(&*message->event) : nullptr;
      if (data == nullptr) co_return std::nullopt;  // closed by the viewer, or the session is gone
      end = co_await carry_out(state_.on_message(data->bytes, clock_.now()));
      stream_.ack(data->bytes.size());
    }
    co_return end;
  }

  // Gives the viewer's share of the window size up: the size of a viewer
  // that now holds it, once.
  std::optional<TermSize> leave() { return state_.finish(); }

 private:
  asio::awaitable<std::optional<std::string>> take(BridgeInput input) {
    auto now = clock_.now();
    if (auto* event = std::get_if<TmuxEvent>(&input)) co_return co_await carry_out(state_.on_event(std::move(*event), now));
    if (auto* hold = std::get_if<HoldChanged>(&input)) co_return co_await carry_out(state_.on_hold(hold->held, now));
    co_return co_await carry_out(state_.on_drained(now));
  }

  asio::awaitable<std::optional<std::string>> carry_out(TermBridgeStep step) {
    if (!step.typed.empty() && setup_.input_hook) setup_.input_hook(step.typed);
    if (!step.commands.empty()) {
      Result<void> written = co_await client_.write(step.commands);
      if (!written) co_return terminal_connection_failed(written.error().message);
    }
    co_return std::move(step.end);
  }

  net::SessionStream& stream_;
  TermBridgeSetup& setup_;
  base::Clock& clock_;
  TmuxControlClient& client_;
  TermBridgeState state_;
};

asio::awaitable<void> give_size_to(std::shared_ptr<Sessions> registry, std::string term, TermSize size) {
  (void)co_await tmux::resize_window(*registry, std::move(term), size.cols, size.rows);
}

// A stream cut short (its task cancelled) still hands the window size on.
struct HandSizeOn {
  BridgeRun& run;
  asio::any_io_executor executor;
  const TermBridgeSetup& setup;
  ~HandSizeOn() {
    if (auto size = run.leave()) base::spawn(executor, give_size_to(setup.registry, setup.term, *size)).detach();
  }
};

}  // namespace

base::ProcessSpec control_client_plan(const TmuxServer& server, std::string_view term) {
  base::ProcessSpec plan = tmux::tmux_command(server, {"-C", "attach-session", "-t", "=" + tmux::session_name(term)});
  // The client lives as long as the stream.
  plan.time_limit = std::nullopt;
  return plan;
}

asio::awaitable<void> term_bridge(net::SessionStream stream, TermBridgeSetup setup, base::Clock& clock) {
  auto executor = co_await asio::this_coro::executor;
  auto [sender, inputs] = base::make_channel<BridgeInput>();
  auto ready = std::make_shared<base::Notify>();
  auto room = std::make_shared<base::Notify>();
  FrameQueue::Wakeups wakeups{.ready = [ready] { ready->notify_one(); },
                              .drained = [sender] { (void)sender.send(QueueDrained{}); },
                              .room = [room] { room->notify_one(); }};
  auto queue = std::make_shared<FrameQueue>(std::move(wakeups));
  ReadGate gate = [queue, room, &clock] { return wait_for_queue_room(queue, room, clock); };

  base::ProcessSpec plan = control_client_plan(setup.registry->tmux_server(), setup.term);
  // The client's reading task is tmux's forwarder into the inbox: output
  // reaches the bridge one hand-off after it is read. Its events end with a
  // TmuxExit, which ends the stream.
  TmuxEventSink sink = [sender](TmuxEvent event) { return sender.send(BridgeInput(std::move(event))); };
  asio::awaitable<Result<TmuxControlClient>> attaching =
      TmuxControlClient::attach(setup.registry->connect_gate(), std::move(plan), std::move(sink), std::move(gate));
  std::optional<Result<TmuxControlClient>> attached = co_await base::timeout(clock, tmux::kCallLimit, std::move(attaching));
  if (!attached) {
    stream.reset_stream(cannot_reach_terminal(display_session_error(SessionError::tmux("no answer within 10 seconds"))));
    co_return;
  }
  if (!*attached) {
    stream.reset_stream(cannot_reach_terminal(attached->error().message));
    co_return;
  }
  TmuxControlClient& client = **attached;
  if (client.ended_at_start()) {
    // Nothing written to a client that has gone can tell more than this.
    stream.reset_stream(kTerminalEnded);
    co_await client.stop();
    co_return;
  }

  base::TaskSet helpers;
  helpers.spawn(executor, forward_hold_changes(setup.hold, sender));
  helpers.spawn(executor, forward_viewer_messages(stream.take_reader(), sender));
  net::Pace pace(net::kTermPace, stream.flow(), clock);
  base::Task writer = base::spawn(executor, write_frames(queue, ready, stream.writer(), std::move(pace)));

  BridgeRun run(stream, setup, clock, client, queue);
  HandSizeOn hand_size_on{run, executor, setup};
  std::optional<std::string> end = co_await run.run(inputs);

  queue->close();
  if (end) stream.reset_stream(*end);
  asio::awaitable<void> flushed = writer.join();
  (void)co_await base::timeout(clock, kWriterGrace, std::move(flushed));
  co_await client.stop();
  if (std::optional<TermSize> size = run.leave()) co_await give_size_to(setup.registry, setup.term, *size);
}

}  // namespace corvanel::daemon
