/*
 * Plays the computer's end of relay connections on one io_context thread. The stand coroutine
 * keeps the link on which dials are announced and spawns a take for each, so a slow dial does not
 * hold up the next. A take opens its own link, accepts the handshake, records it and then behaves
 * as the Answering mode says. The records and held streams are shared with the test's thread under
 * the mutex.
 */
#include "tests/support/relay_computer.hpp"

#include <boost/asio/this_coro.hpp>

#include "net/relay_link.hpp"
#include "net/relay_message.hpp"
#include "net/relay_session.hpp"
#include "net/websocket.hpp"

namespace corvanel::testing {

namespace asio = boost::asio;

TestComputer::TestComputer(base::Clock& clock, std::string relay, std::string host_id, Answering answering,
                           asio::ssl::context* tls)
    : tls_(tls),
      keys_(noise::Keypair::generate().value()),
      clock_(clock),
      relay_(std::move(relay)),
      host_id_(std::move(host_id)),
      answering_(answering) {
  standing_ = base::spawn(io_.get_executor(), stand(this));
  thread_ = std::thread([this] { io_.run(); });
}

TestComputer::~TestComputer() {
  // The work guard keeps run from returning by itself, so without this stop the join would wait
  // forever.
  io_.stop();
  thread_.join();
}

std::vector<ComputerSaw> TestComputer::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::size_t TestComputer::streams() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

asio::awaitable<void> TestComputer::stand(TestComputer* self) {
  // There is no second try: if this connection fails or ends, later dials are not taken.
  auto link = co_await net::connect_websocket(self->relay_ + "/v1/host?host=" + self->host_id_, self->tls_);
  if (!link) co_return;
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto next = co_await link->read();
    if (!next || !next->has_value()) co_return;
    const net::WsMessage& message = **next;
    if (message.kind != net::WsKind::Text) continue;
    auto said = net::read_relay_text(std::string(message.data.begin(), message.data.end()));
    if (auto* incoming = std::get_if<net::RelayMessage::Incoming>(&said.kind))
      self->dials_.spawn(executor, take(self, incoming->conn));
  }
}

asio::awaitable<void> TestComputer::take(TestComputer* self, std::string conn) {
  auto link = co_await net::connect_websocket(self->relay_ + "/v1/accept?conn=" + conn, self->tls_);
  if (!link) co_return;
  auto ready = co_await net::relay_wait_ready(*link, self->clock_, "ready");
  if (!ready) co_return;
  auto first = co_await net::relay_timed_step(*link, self->clock_, "the first message");
  if (!first) co_return;
  // The prologue ties the handshake to the host id and the connection id, so both ends must build
  // it from the same two values.
  auto accepted = noise::accept_handshake(self->keys_.private_key, noise::prologue(self->host_id_, *ready), *first);
  if (!accepted) co_return;
  {
    // Recorded before the mode is looked at, so dials that are then hung up or left silent show in
    // seen too. The block ends the lock before the next co_await.
    std::lock_guard lock(self->mutex_);
    self->seen_.push_back(ComputerSaw{*ready, accepted->remote_static, accepted->payload});
  }
  if (self->answering_ == Answering::Hangs) {
    (void)co_await link->close();
    co_return;
  }
  if (self->answering_ == Answering::Silent) {
    // Reading on holds the link open and notices its end; what arrives is dropped.
    for (;;) {
      auto next = co_await link->read();
      if (!next || !next->has_value()) co_return;
    }
  }
  auto answered = noise::answer_handshake(std::move(accepted->state));
  if (!answered || !co_await link->send_binary(answered->message)) co_return;
  auto executor = co_await asio::this_coro::executor;
  // The handshake answer has to be sent before this, since the session takes over the link.
  net::Session session =
      net::start_relay_session(std::move(*link), std::move(answered->channel), 1, executor, self->clock_);
  for (;;) {
    auto opened = co_await session.accept_stream();
    if (!opened) co_return;
    (void)co_await opened->stream.stream_send(opened->payload);
    // Locked only after the send, so the mutex is never held across a co_await, and a stream
    // counted by streams has had its echo attempted. Storing the stream keeps it from being
    // destroyed at the end of this round.
    std::lock_guard lock(self->mutex_);
    self->held_.push_back(std::move(opened->stream));
  }
}

}  // namespace corvanel::testing
