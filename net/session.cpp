#include "net/session.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "base/log.hpp"
#include "base/oneshot.hpp"
#include "base/task.hpp"
#include "core/mux.hpp"

namespace corvanel::net {
namespace asio = boost::asio;

std::string StreamError::message() const {
  switch (kind) {
    case Kind::Closed:
      return "stream closed";
    case Kind::Disconnected:
      return "connection lost";
    case Kind::Other:
      break;
  }
  return text;
}

namespace detail {

using SendReply = base::OneshotSender<Result<void, StreamError>>;
using OpenReply = base::OneshotSender<Result<SessionStream, StreamError>>;

// What a stream's handles and the session task share about its sending side,
// so that a send that fits the window is queued without waiting for the task.
// `credit` is the multiplexer's credit less what handles queued that the task
// has not yet taken; it only grows in the task, from the peer's grants.
struct SendGate {
  std::mutex mutex;
  std::uint64_t credit = mux::kWindow;
  // Sends that wait for an answer from the task; while there is one, later
  // sends queue behind it through the task, as before.
  std::uint32_t waiting = 0;
  // Cleared when the stream ends at either side or the session ends; then
  // every send asks the task, which answers as before.
  bool open = true;
};

// The commands handles queue for the session task.
namespace command {
struct OpenStream {
  Bytes payload;
  OpenReply reply;
};
// With a reply, the task answers it. Without one the handle has taken the
// credit from the stream's gate and already answered the caller.
struct Send {
  std::uint32_t id;
  mux::Payload data;
  std::optional<SendReply> reply;
  // Set when the handle counted this send in the gate's `waiting`.
  std::shared_ptr<SendGate> counted;
};
struct Ack {
  std::uint32_t id;
  std::uint64_t count;
};
struct Close {
  std::uint32_t id;
};
struct Reset {
  std::uint32_t id;
  std::string reason;
};
struct AddPath {
  Carrier path;
  std::unique_ptr<PathProbe> probe;
  std::unique_ptr<PathGuard> guard;
  Duration stuck_threshold;
};
struct DropPath {};
struct End {};
// Wakes the task to look at the revocation flag.
struct Revoked {};
}  // namespace command

// One queue feeds the task: the handles' commands and what the carriers and
// the timer of its ways have. Only handles hold strong senders, so the queue
// reports when the last of them is gone.
struct SessionInput {
  std::variant<command::OpenStream, command::Send, command::Ack, command::Close, command::Reset,
               command::AddPath, command::DropPath, command::End, command::Revoked, WayItem>
      value;
};

}  // namespace detail

namespace {

using detail::SessionInput;
namespace command = detail::command;

// Shares one sender between a handle and the writers made from it.
std::shared_ptr<const detail::InputSender> share(detail::InputSender sender) {
  return std::make_shared<const detail::InputSender>(std::move(sender));
}

// Every later send asks the task, which answers as a stream that has ended.
void shut_gate(detail::SendGate& gate) {
  std::lock_guard lock(gate.mutex);
  gate.open = false;
}

// Shuts the gate and queues the stream's end in one step, so no send made
// after it is queued in front of it.
void shut_gate_with(detail::SendGate& gate, const detail::InputSender& commands, SessionInput end) {
  std::lock_guard lock(gate.mutex);
  gate.open = false;
  (void)commands.send(std::move(end));
}

// A send counted as waiting has its answer.
void release_waiting(detail::SendGate& gate) {
  std::lock_guard lock(gate.mutex);
  --gate.waiting;
}

enum class AtOnce { Queued, Disconnected, Ask };

// Queues a send that fits the stream's credit, with nothing queued before it
// waiting for an answer; otherwise counts it as waiting and leaves the
// answer to the task. Under the gate's lock, so sends and the stream's close
// reach the task in the order they were made.
AtOnce send_at_once(const detail::InputSender& commands, const std::shared_ptr<detail::SendGate>& gate,
                    std::uint32_t id, mux::Payload& data, std::shared_ptr<detail::SendGate>& counted) {
  std::lock_guard lock(gate->mutex);
  if (!gate->open) return AtOnce::Ask;
  const std::size_t size = data.size();
  if (gate->waiting == 0 && size <= mux::kMaxPayload && size <= gate->credit) {
    if (!commands.send(SessionInput{command::Send{id, std::move(data), std::nullopt, nullptr}})) {
      return AtOnce::Disconnected;
    }
    gate->credit -= size;
    return AtOnce::Queued;
  }
  ++gate->waiting;
  counted = gate;
  return AtOnce::Ask;
}

// `gate` is null for sends by id, which always ask the task. The handles
// copy the caller's bytes into the payload before the coroutine starts, so
// the caller's view need not outlive the call.
asio::awaitable<Result<void, StreamError>> send_on(std::shared_ptr<const detail::InputSender> commands,
                                                   std::shared_ptr<detail::SendGate> gate, std::uint32_t id,
                                                   mux::Payload data) {
  std::shared_ptr<detail::SendGate> counted;
  if (gate) {
    const AtOnce sent = send_at_once(*commands, gate, id, data, counted);
    if (sent == AtOnce::Queued) co_return Result<void, StreamError>();
    if (sent == AtOnce::Disconnected) co_return StreamError::disconnected();
  }
  auto [reply, answer] = base::make_oneshot<Result<void, StreamError>>();
  if (!commands->send(SessionInput{command::Send{id, std::move(data), std::move(reply), counted}})) {
    if (counted) release_waiting(*counted);
    co_return StreamError::disconnected();
  }
  auto result = co_await answer.recv();
  if (!result) co_return StreamError::disconnected();
  co_return std::move(*result);
}

}  // namespace

// The session task: owns the channel, the multiplexer, the ways and the
// stream tables; nothing else touches them.
class SessionRun {
 public:
  SessionRun(asio::any_io_executor executor, base::Clock& clock, Carrier first, noise::Channel channel,
             std::uint8_t role, base::Receiver<SessionInput> inputs, base::WeakSender<SessionInput> weak,
             base::Sender<AcceptedStream> accepted, base::WatchSender<WaysStatus> status,
             std::shared_ptr<std::atomic<bool>> revoked)
      : channel_(std::move(channel)),
        mux_(role),
        inputs_(std::move(inputs)),
        weak_(std::move(weak)),
        accepted_(std::move(accepted)),
        revoked_(std::move(revoked)) {
    auto post = [weak = weak_](WayItem item) {
      if (auto sender = weak.upgrade()) (void)sender->send(SessionInput{std::move(item)});
    };
    ways_.emplace(std::move(executor), clock, std::move(first), std::move(post), std::move(status));
  }

  asio::awaitable<void> run() {
    std::string reason;
    while (reason.empty()) {
      auto input = co_await inputs_.recv();
      if (revoked_->load()) break;
      if (!input) {
        reason = kSessionDropped;
        break;
      }
      std::optional<SessionInput> behind = merge_acks_behind(*input);
      reason = handle(std::move(*input));
      if (reason.empty() && behind) reason = handle(std::move(*behind));
      if (reason.empty()) reason = flush();
      // What the ways have ready, each followed by its flush.
      while (reason.empty()) {
        auto message = ways_->take_delivered();
        if (!message) break;
        reason = handle_incoming_frame(*message);
        if (reason.empty()) reason = flush();
      }
    }
    if (revoked_->load()) {
      end_revoked();
      co_return;
    }
    co_await end(reason);
  }

 private:
  // A send waiting for credit. One without a reply was answered by its
  // handle, which took its credit from the gate: it only keeps its place.
  struct HeldSend {
    mux::Payload data;
    std::optional<detail::SendReply> reply;
    std::shared_ptr<detail::SendGate> counted;
  };
  // A stream's sending side as the task keeps it: what its flow watch last
  // said, and the gate its handles share.
  struct Flow {
    base::WatchSender<FlowStatus> sender;
    FlowStatus last;
    std::shared_ptr<detail::SendGate> gate;
  };

  // A reader that fell behind acknowledges several messages one after
  // another: the acknowledgements of one stream queued behind `input` are
  // added to it, so one WINDOW gives back their credit together. Gives the
  // first input behind them, if any was taken.
  std::optional<SessionInput> merge_acks_behind(SessionInput& input) {
    auto* ack = std::get_if<command::Ack>(&input.value);
    if (!ack) return std::nullopt;
    while (auto next = inputs_.try_recv()) {
      auto* more = std::get_if<command::Ack>(&next->value);
      if (!more || more->id != ack->id) return next;
      ack->count += std::min(more->count, std::numeric_limits<std::uint64_t>::max() - ack->count);
    }
    return std::nullopt;
  }

  // Returns the end reason, empty while the session goes on.
  std::string handle(SessionInput input) {
    return std::visit([this](auto& item) { return on(item); }, input.value);
  }

  std::string on(WayItem& item) {
    auto result = ways_->received(std::move(item));
    return result ? std::string() : result.error().message;
  }

  std::string on(command::OpenStream& open) {
    auto id = mux_.open(open.payload);
    if (!id) {
      (void)open.reply.send(StreamError::other(id.error().message()));
      return {};
    }
    auto stream = make_stream_handle(*id);
    if (!stream) {
      (void)open.reply.send(StreamError::disconnected());
    } else {
      (void)open.reply.send(std::move(*stream));
    }
    return {};
  }

  std::string on(command::Send& send) {
    HeldSend item{std::move(send.data), std::move(send.reply), std::move(send.counted)};
    if (held_.contains(send.id)) {
      hold(send.id, std::move(item));
      return {};
    }
    auto sent = send_now(send.id, item);
    if (!sent && sent.error().kind == mux::Error::Kind::NotWritable) {
      hold(send.id, std::move(item));
    } else {
      answer(item, sent);
    }
    return {};
  }

  // A send that was answered already paid its credit; the rest are checked
  // against the gate, whose credit is the multiplexer's less what is paid.
  // A paid send for a stream that has ended goes nowhere, as a send just
  // before the end would.
  Result<void, mux::Error> send_now(std::uint32_t id, HeldSend& item) {
    auto flow = item.reply ? flows_.find(id) : flows_.end();
    if (flow == flows_.end()) return mux_.send(id, item.data);
    detail::SendGate& gate = *flow->second.gate;
    // Refused before the credit is looked at: a send larger than any window
    // would otherwise wait for ever.
    const std::size_t size = item.data.size();
    if (size > mux::kMaxPayload) return mux::Error::of(mux::Error::Kind::TooLarge);
    // Under the gate's lock, so no handle takes the credit meanwhile; only
    // what went out is paid.
    std::lock_guard lock(gate.mutex);
    if (size > gate.credit) return mux::Error::of(mux::Error::Kind::NotWritable);
    auto sent = mux_.send(id, item.data);
    if (sent) gate.credit -= size;
    return sent;
  }

  // Held sends by id count as waiting too, so no later send passes them.
  void hold(std::uint32_t id, HeldSend item) {
    if (item.reply && !item.counted) {
      if (auto flow = flows_.find(id); flow != flows_.end()) {
        std::lock_guard lock(flow->second.gate->mutex);
        ++flow->second.gate->waiting;
        item.counted = flow->second.gate;
      }
    }
    held_[id].push_back(std::move(item));
  }

  static void answer(HeldSend& item, Result<void, StreamError> result) {
    if (item.counted) {
      release_waiting(*item.counted);
      item.counted.reset();
    }
    if (item.reply) (void)item.reply->send(std::move(result));
  }

  static void answer(HeldSend& item, const Result<void, mux::Error>& sent) {
    answer(item, sent ? Result<void, StreamError>() : Result<void, StreamError>(send_error(sent.error())));
  }

  std::string on(command::Ack& ack) {
    mux_.ack(ack.id, ack.count);
    return {};
  }

  std::string on(command::Close& close) {
    mux_.close(close.id);
    finish_stream(close.id, StreamClosed{});
    return {};
  }

  std::string on(command::Reset& reset) {
    mux_.reset(reset.id, reset.reason);
    finish_stream(reset.id, StreamClosed{});
    return {};
  }

  std::string on(command::AddPath& add) {
    ways_->add_path(std::move(add.path), std::move(add.probe), std::move(add.guard), add.stuck_threshold);
    return {};
  }

  std::string on(command::DropPath&) {
    auto dropped = ways_->drop_path();
    return dropped ? std::string() : dropped.error().message;
  }

  std::string on(command::End&) { return kEndedHere; }

  // Seen here only when it was taken behind acknowledgements (the loop looks
  // at the flag first otherwise): the loop ends, and the flag ends it revoked.
  std::string on(command::Revoked&) { return kAccessRevoked; }

  static StreamError send_error(const mux::Error& error) {
    if (error.kind == mux::Error::Kind::NoSuchStream) return StreamError::closed();
    return StreamError::other(error.message());
  }

  std::optional<SessionStream> make_stream_handle(std::uint32_t id) {
    auto sender = weak_.upgrade();
    if (!sender) return std::nullopt;
    auto [events, receiver] = base::make_channel<StreamEvent>();
    const FlowStatus initial{.granted_total = 0, .largest_grant = 0, .path_epoch = ways_->path_epoch()};
    auto [flow, flow_receiver] = base::make_watch(initial);
    auto gate = std::make_shared<detail::SendGate>();
    events_.insert_or_assign(id, std::move(events));
    flows_.insert_or_assign(id, Flow{std::move(flow), initial, gate});
    return SessionStream(share(std::move(*sender)), std::move(gate), std::move(receiver), std::move(flow_receiver),
                         id);
  }

  // A peer that breaks the protocol ends the session; the line says how,
  // since the peer learns nothing but the end.
  std::string handle_incoming_frame(Bytes& message) {
    // The header opens apart from the payload, so a DATA payload is handed
    // on in the buffer it was opened into: the last message's, which is
    // longer than this one's payload when the messages are alike in size,
    // so sizing it writes nothing.
    std::array<std::uint8_t, mux::kHeaderSize> header;
    Bytes payload = std::move(spare_);
    auto opened = channel_.decrypt_split(message, header, payload);
    spare_ = std::move(message);
    if (!opened) return broken("noise: " + opened.error().message());
    auto event = mux_.receive(ByteView(header).first(*opened), std::move(payload));
    if (!event) return broken(event.error().message());
    if (*event) std::visit([this](auto& e) { on_mux(e); }, **event);
    publish_flows();
    return {};
  }

  static std::string broken(std::string reason) {
    base::log_line("session ended: the other side broke the protocol (" + reason + ")");
    return reason;
  }

  void on_mux(mux::Opened& opened) {
    auto stream = make_stream_handle(opened.id);
    if (!stream) {
      mux_.reset(opened.id, kSessionClosing);
      return;
    }
    // Without a receiver the stream is dropped here, which closes it.
    if (accepted_) (void)accepted_->send(AcceptedStream{std::move(*stream), std::move(opened.payload)});
  }

  void on_mux(mux::Data& data) {
    if (auto events = events_.find(data.id); events != events_.end()) {
      (void)events->second.send(StreamData{std::move(data.bytes)});
    }
  }

  // Held sends go out from publish_flows, which sees every grant.
  void on_mux(mux::Writable&) {}

  // Sends what the stream's credit now allows of its held sends, in order.
  void drain_held(std::uint32_t id) {
    auto held = held_.find(id);
    if (held == held_.end()) return;
    auto& sends = held->second;
    while (!sends.empty()) {
      auto sent = send_now(id, sends.front());
      if (!sent && sent.error().kind == mux::Error::Kind::NotWritable) break;
      answer(sends.front(), sent);
      sends.pop_front();
    }
    if (sends.empty()) held_.erase(held);
  }

  void on_mux(mux::Closed& closed) { finish_stream(closed.id, StreamClosed{}); }

  void on_mux(mux::Reset& reset) { finish_stream(reset.id, StreamReset{std::move(reset.reason)}); }

  // Hands the peer's new grants to each stream's gate, then to its held
  // sends, and tells the stream's watchers.
  void publish_flows() {
    for (auto& [id, flow] : flows_) {
      auto stats = mux_.stream_stats(id);
      if (!stats) continue;
      const FlowStatus now{.granted_total = stats->granted_total,
                           .largest_grant = stats->largest_grant,
                           .path_epoch = ways_->path_epoch()};
      if (now.granted_total != flow.last.granted_total) {
        {
          std::lock_guard lock(flow.gate->mutex);
          flow.gate->credit += now.granted_total - flow.last.granted_total;
        }
        drain_held(id);
      }
      if (now == flow.last) continue;
      flow.last = now;
      flow.sender.send(now);
    }
  }

  void finish_stream(std::uint32_t id, StreamEvent final_event) {
    // Closed before the final event goes out: whoever sees it and sends again asks the task.
    if (auto flow = flows_.find(id); flow != flows_.end()) {
      shut_gate(*flow->second.gate);
      flows_.erase(flow);
    }
    if (auto events = events_.find(id); events != events_.end()) {
      auto sender = std::move(events->second);
      events_.erase(events);
      (void)sender.send(std::move(final_event));
    }
    if (auto held = held_.find(id); held != held_.end()) {
      auto sends = std::move(held->second);
      held_.erase(held);
      for (auto& send : sends) answer(send, StreamError::closed());
    }
  }

  void fail_all_streams(const std::string& reason) {
    for (auto& [id, flow] : flows_) shut_gate(*flow.gate);
    flows_.clear();
    for (auto& [id, events] : events_) (void)events.send(StreamReset{reason});
    events_.clear();
    auto held = std::move(held_);
    held_.clear();
    for (auto& [id, sends] : held) {
      for (auto& send : sends) answer(send, StreamError::disconnected());
    }
  }

  // Encrypts and hands on every frame the multiplexer queued.
  std::string flush() {
    auto& outgoing = mux_.outgoing();
    while (!outgoing.empty()) {
      Bytes frame = std::move(outgoing.front());
      outgoing.pop_front();
      if (!channel_.encrypt_in_place(frame) || !ways_->send(std::move(frame))) return kConnectionClosed;
    }
    return {};
  }

  asio::awaitable<void> end(const std::string& reason) {
    inputs_.close();
    fail_all_streams(reason);
    accepted_.reset();
    // What the path still owes the peer goes over the first carrier.
    if (ways_->has_first()) (void)ways_->drop_path();
    co_await ways_->close();
    ways_.reset();
  }

  // Nothing more reaches the peer: the carriers' senders are stopped at once.
  void end_revoked() {
    inputs_.close();
    fail_all_streams(kAccessRevoked);
    ways_.reset();
    accepted_.reset();
  }

  noise::Channel channel_;
  // An opened message's buffer, for the next message's payload.
  Bytes spare_;
  mux::Mux mux_;
  std::optional<WaysCarriers> ways_;
  base::Receiver<SessionInput> inputs_;
  base::WeakSender<SessionInput> weak_;
  std::optional<base::Sender<AcceptedStream>> accepted_;
  std::shared_ptr<std::atomic<bool>> revoked_;
  std::unordered_map<std::uint32_t, base::Sender<StreamEvent>> events_;
  std::unordered_map<std::uint32_t, Flow> flows_;
  std::unordered_map<std::uint32_t, std::deque<HeldSend>> held_;
};

// --- handles ---

asio::awaitable<Result<void, StreamError>> StreamWriter::writer_send(ByteView data) const {
  return send_on(commands_, gate_, id_, mux::Payload(data));
}

SessionStream::SessionStream(std::shared_ptr<const detail::InputSender> commands,
                             std::shared_ptr<detail::SendGate> gate, base::Receiver<StreamEvent> events,
                             base::WatchReceiver<FlowStatus> flow, std::uint32_t id)
    : commands_(std::move(commands)),
      gate_(std::move(gate)),
      events_(std::move(events)),
      flow_(std::move(flow)),
      id_(id),
      finished_(std::make_shared<std::atomic<bool>>(false)) {}

SessionStream& SessionStream::operator=(SessionStream&& other) noexcept {
  if (this != &other) {
    finish_here();
    commands_ = std::move(other.commands_);
    gate_ = std::move(other.gate_);
    events_ = std::move(other.events_);
    flow_ = std::move(other.flow_);
    id_ = other.id_;
    finished_ = std::move(other.finished_);
  }
  return *this;
}

SessionStream::~SessionStream() { finish_here(); }

void SessionStream::finish_here() {
  if (!commands_ || finished_->exchange(true)) return;
  shut_gate_with(*gate_, *commands_, SessionInput{command::Close{id_}});
}

asio::awaitable<Result<void, StreamError>> SessionStream::stream_send(ByteView data) const {
  return send_on(commands_, gate_, id_, mux::Payload(data));
}

namespace {

// A close or reset from the peer finishes the stream: nothing more is sent
// for it from here.
asio::awaitable<std::optional<StreamEvent>> recv_event(base::Receiver<StreamEvent>& events,
                                                       std::shared_ptr<std::atomic<bool>> finished) {
  auto event = co_await events.recv();
  if (event && !std::holds_alternative<StreamData>(*event)) finished->store(true);
  co_return event;
}

}  // namespace

asio::awaitable<std::optional<StreamEvent>> SessionStream::stream_recv() {
  return recv_event(events_, finished_);
}

StreamReader SessionStream::take_reader() { return StreamReader(std::move(events_), finished_); }

asio::awaitable<std::optional<StreamEvent>> StreamReader::reader_recv() { return recv_event(events_, finished_); }

void SessionStream::ack(std::uint64_t count) const {
  (void)commands_->send(SessionInput{command::Ack{id_, count}});
}

void SessionStream::reset_stream(std::string_view reason) {
  if (finished_->exchange(true)) return;
  shut_gate_with(*gate_, *commands_, SessionInput{command::Reset{id_, std::string(reason)}});
}

Session::Session(std::shared_ptr<std::atomic<bool>> revoked,
                 std::shared_ptr<const detail::InputSender> commands, base::Receiver<AcceptedStream> accepted,
                 base::WatchReceiver<WaysStatus> status)
    : revoked_(std::move(revoked)),
      commands_(std::move(commands)),
      accepted_(std::move(accepted)),
      status_(std::move(status)) {}

namespace {

// The one open step of every handle: the command and the wait on its own reply.
asio::awaitable<Result<SessionStream, StreamError>> open_through(std::shared_ptr<const detail::InputSender> commands,
                                                                 Bytes payload) {
  auto [reply, answer] = base::make_oneshot<Result<SessionStream, StreamError>>();
  if (!commands->send(SessionInput{command::OpenStream{std::move(payload), std::move(reply)}})) {
    co_return StreamError::disconnected();
  }
  auto result = co_await answer.recv();
  if (!result) co_return StreamError::disconnected();
  co_return std::move(*result);
}

}  // namespace

asio::awaitable<Result<SessionStream, StreamError>> Session::request_stream(Bytes payload) const {
  co_return co_await open_through(commands_, std::move(payload));
}

asio::awaitable<Result<SessionStream, StreamError>> Opener::open_stream(Bytes payload) const {
  // Strong only for this request, and only while the session or a stream still holds it.
  auto commands = commands_.upgrade();
  if (!commands) co_return StreamError::disconnected();
  co_return co_await open_through(share(std::move(*commands)), std::move(payload));
}

void Opener::add_carrier(Carrier path, std::unique_ptr<PathProbe> probe, std::unique_ptr<PathGuard> guard,
                         Duration stuck_threshold) const {
  auto commands = commands_.upgrade();
  if (!commands) return;
  (void)commands->send(
      SessionInput{command::AddPath{std::move(path), std::move(probe), std::move(guard), stuck_threshold}});
}

void Opener::drop_direct() const {
  auto commands = commands_.upgrade();
  if (!commands) return;
  (void)commands->send(SessionInput{command::DropPath{}});
}

asio::awaitable<Result<void, StreamError>> Session::send_on_stream(std::uint32_t id, ByteView data) const {
  return send_on(commands_, nullptr, id, mux::Payload(data));
}

void Opener::close_session() const {
  auto commands = commands_.upgrade();
  if (!commands) return;
  (void)commands->send(SessionInput{command::End{}});
}

Opener Session::opener() const { return Opener(commands_->downgrade()); }

asio::awaitable<std::optional<AcceptedStream>> Session::accept_stream() {
  co_return co_await accepted_.recv();
}

StreamAcceptor Session::take_acceptor() { return StreamAcceptor(std::move(accepted_)); }

asio::awaitable<std::optional<AcceptedStream>> StreamAcceptor::next_stream() {
  co_return co_await accepted_.recv();
}

void Session::revoke() const {
  revoked_->store(true);
  (void)commands_->send(SessionInput{command::Revoked{}});
}

void Session::add_path(Carrier path, std::unique_ptr<PathProbe> probe, std::unique_ptr<PathGuard> guard,
                       Duration stuck_threshold) const {
  (void)commands_->send(
      SessionInput{command::AddPath{std::move(path), std::move(probe), std::move(guard), stuck_threshold}});
}

void Session::drop_path() const { (void)commands_->send(SessionInput{command::DropPath{}}); }

void Session::close_session() const { (void)commands_->send(SessionInput{command::End{}}); }

Session start_session(asio::any_io_executor executor, base::Clock& clock, Carrier first,
                      noise::Channel channel, std::uint8_t role) {
  auto [inputs, input_receiver] = base::make_channel<SessionInput>();
  auto [accepted, accept_receiver] = base::make_channel<AcceptedStream>();
  auto [status, status_receiver] = base::make_watch(WaysStatus{});
  auto revoked = std::make_shared<std::atomic<bool>>(false);
  auto run = std::make_unique<SessionRun>(executor, clock, std::move(first), std::move(channel), role,
                                          std::move(input_receiver), inputs.downgrade(), std::move(accepted),
                                          std::move(status), revoked);
  base::spawn(executor,
              [](std::unique_ptr<SessionRun> session) -> asio::awaitable<void> {
                co_await session->run();
              }(std::move(run)))
      .detach();
  return Session(std::move(revoked), share(std::move(inputs)), std::move(accept_receiver),
                 std::move(status_receiver));
}

}  // namespace corvanel::net
