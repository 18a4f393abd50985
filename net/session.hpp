#pragma once
// A session: one task that owns a connection's Noise channel, its stream
// multiplexer and its ways over one or two carriers, and the handles through
// which everything else uses it. `Session` opens and accepts streams, adds and
// drops the peer-to-peer path, revokes and closes; `SessionStream` sends,
// receives and acknowledges one stream's bytes and closes the stream when
// dropped; `StreamWriter` is a stream's sending half. Handles never block the
// task: they queue commands and wait for one-shot replies. A send that fits the
// stream's window is queued and answered at once; only a send that must wait
// for the peer's credit, or meets a stream that has ended, waits for a reply.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "core/result.hpp"
#include "base/watch.hpp"
#include "core/bytes.hpp"
#include "core/noise.hpp"
#include "net/carrier.hpp"
#include "net/flow_status.hpp"
#include "net/ways.hpp"
#include "net/ways_carriers.hpp"

namespace corvanel::net {

// What a stream's reader receives. The end of the events without a final
// `StreamClosed` or `StreamReset` means the session is gone.
struct StreamData {
  Bytes bytes;  // one multiplexer DATA payload
  friend bool operator==(const StreamData&, const StreamData&) = default;
};
struct StreamClosed {
  friend bool operator==(const StreamClosed&, const StreamClosed&) = default;
};
struct StreamReset {
  std::string reason;
  friend bool operator==(const StreamReset&, const StreamReset&) = default;
};
using StreamEvent = std::variant<StreamData, StreamClosed, StreamReset>;

// The error of sends and of opening a stream.
struct StreamError {
  enum class Kind : std::uint8_t { Closed, Disconnected, Other };
  Kind kind = Kind::Disconnected;
  std::string text;  // for Other: the multiplexer's text

  static StreamError closed() { return {Kind::Closed, {}}; }
  static StreamError disconnected() { return {Kind::Disconnected, {}}; }
  static StreamError other(std::string text) { return {Kind::Other, std::move(text)}; }
  // "stream closed", "connection lost", or the text.
  std::string message() const;
  friend bool operator==(const StreamError&, const StreamError&) = default;
};

// End reasons that the session itself gives; the ways give theirs (ways.hpp).
inline constexpr const char* kEndedHere = "ended here";
inline constexpr const char* kSessionDropped = "session dropped";
inline constexpr const char* kAccessRevoked = "access revoked";
inline constexpr const char* kSessionClosing = "session closing";

namespace detail {
struct SessionInput;
using InputSender = base::Sender<SessionInput>;
using WeakInputSender = base::WeakSender<SessionInput>;
struct SendGate;
}  // namespace detail

class StreamWriter {
 public:
  // Success once the data is queued in the multiplexer; waits while the
  // stream has no window for it.
  boost::asio::awaitable<Result<void, StreamError>> writer_send(ByteView data) const;
  std::uint32_t id() const { return id_; }

 private:
  friend class SessionStream;
  StreamWriter(std::shared_ptr<const detail::InputSender> commands, std::shared_ptr<detail::SendGate> gate,
               std::uint32_t id)
      : commands_(std::move(commands)), gate_(std::move(gate)), id_(id) {}
  std::shared_ptr<const detail::InputSender> commands_;
  std::shared_ptr<detail::SendGate> gate_;
  std::uint32_t id_;
};

// A stream's receiving half, for a forwarding task of its own
// (base/inbox.hpp): taken from the stream once, while the stream itself
// goes on sending, acknowledging and resetting from the task that owns it.
class StreamReader {
 public:
  // The next event; nothing once the events have ended.
  boost::asio::awaitable<std::optional<StreamEvent>> reader_recv();

 private:
  friend class SessionStream;
  StreamReader(base::Receiver<StreamEvent> events, std::shared_ptr<std::atomic<bool>> finished)
      : events_(std::move(events)), finished_(std::move(finished)) {}
  base::Receiver<StreamEvent> events_;
  std::shared_ptr<std::atomic<bool>> finished_;
};

class SessionStream {
 public:
  SessionStream(SessionStream&&) noexcept = default;
  SessionStream& operator=(SessionStream&& other) noexcept;
  SessionStream(const SessionStream&) = delete;
  SessionStream& operator=(const SessionStream&) = delete;
  // Closes the stream unless it has finished.
  ~SessionStream();

  std::uint32_t id() const { return id_; }
  boost::asio::awaitable<Result<void, StreamError>> stream_send(ByteView data) const;
  // The next event; nothing once the events have ended. Not after take_reader.
  boost::asio::awaitable<std::optional<StreamEvent>> stream_recv();
  // Hands the receiving half to another task; once only.
  StreamReader take_reader();
  // The reader consumed `count` bytes of data: window credit for the peer.
  void ack(std::uint64_t count) const;
  void reset_stream(std::string_view reason);
  StreamWriter writer() const { return StreamWriter(commands_, gate_, id_); }
  base::WatchReceiver<FlowStatus> flow() const { return flow_; }

 private:
  friend class SessionRun;
  SessionStream(std::shared_ptr<const detail::InputSender> commands, std::shared_ptr<detail::SendGate> gate,
                base::Receiver<StreamEvent> events, base::WatchReceiver<FlowStatus> flow, std::uint32_t id);
  void finish_here();

  std::shared_ptr<const detail::InputSender> commands_;
  std::shared_ptr<detail::SendGate> gate_;
  base::Receiver<StreamEvent> events_;
  base::WatchReceiver<FlowStatus> flow_;
  std::uint32_t id_;
  // Set by whichever half learns first that the stream is over; the reader
  // may run on another strand.
  std::shared_ptr<std::atomic<bool>> finished_;
};

struct AcceptedStream {
  SessionStream stream;
  Bytes payload;  // the opening message
};

// The streams the peer opens, for a forwarding task of its own
// (base/inbox.hpp): taken from the session once, while the session handle
// goes on opening streams, revoking and closing.
class StreamAcceptor {
 public:
  // The next stream the peer opened; nothing once the session has ended.
  boost::asio::awaitable<std::optional<AcceptedStream>> next_stream();

 private:
  friend class Session;
  explicit StreamAcceptor(base::Receiver<AcceptedStream> accepted) : accepted_(std::move(accepted)) {}
  base::Receiver<AcceptedStream> accepted_;
};

// A weak handle on a session's commands: it opens streams but keeps nothing
// alive. Once the session and all its streams are dropped, the session ends
// and every open through it fails with Disconnected, sending nothing.
class Opener {
 public:
  boost::asio::awaitable<Result<SessionStream, StreamError>> open_stream(Bytes payload) const;
  // Hands a further carrier to the session and returns at once; when the
  // session has ended the carrier is dropped here, closing its connection.
  void add_carrier(Carrier path, std::unique_ptr<PathProbe> probe, std::unique_ptr<PathGuard> guard,
                   Duration stuck_threshold) const;
  // Takes the peer-to-peer path out, as Session::drop_path; nothing once the
  // session has ended.
  void drop_direct() const;
  // Ends the session as Session::close_session; nothing once it has ended.
  void close_session() const;

 private:
  friend class Session;
  explicit Opener(detail::WeakInputSender commands) : commands_(std::move(commands)) {}
  detail::WeakInputSender commands_;
};

class Session {
 public:
  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept = default;

  boost::asio::awaitable<Result<SessionStream, StreamError>> request_stream(Bytes payload) const;
  Opener opener() const;
  // The next stream the peer opened; nothing once the session has ended.
  // Not after take_acceptor.
  boost::asio::awaitable<std::optional<AcceptedStream>> accept_stream();
  // Hands the accepting of streams to another task; once only.
  StreamAcceptor take_acceptor();
  // The Send command for stream `id`, as that stream's writer sends.
  boost::asio::awaitable<Result<void, StreamError>> send_on_stream(std::uint32_t id, ByteView data) const;
  // Ends the session at once with "access revoked"; nothing more reaches the peer.
  void revoke() const;
  void add_path(Carrier path, std::unique_ptr<PathProbe> probe, std::unique_ptr<PathGuard> guard,
                Duration stuck_threshold) const;
  void drop_path() const;
  // Ends the session with "ended here".
  void close_session() const;
  base::WatchReceiver<WaysStatus> status() const { return status_; }

 private:
  friend Session start_session(boost::asio::any_io_executor, base::Clock&, Carrier, noise::Channel,
                               std::uint8_t);
  Session(std::shared_ptr<std::atomic<bool>> revoked, std::shared_ptr<const detail::InputSender> commands,
          base::Receiver<AcceptedStream> accepted, base::WatchReceiver<WaysStatus> status);

  std::shared_ptr<std::atomic<bool>> revoked_;
  std::shared_ptr<const detail::InputSender> commands_;
  base::Receiver<AcceptedStream> accepted_;
  base::WatchReceiver<WaysStatus> status_;
};

// Starts the session task over the first carrier with the channel the
// handshake produced; `role` picks the multiplexer's own ids (1 on the
// computer: even ids from 2; 0 on a device: odd ids from 1). The task ends by
// itself; times come from `clock`.
Session start_session(boost::asio::any_io_executor executor, base::Clock& clock, Carrier first,
                      noise::Channel channel, std::uint8_t role);

}  // namespace corvanel::net
