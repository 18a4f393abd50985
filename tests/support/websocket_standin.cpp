/*
 * Plays the server end of WebSocket connections over plain TCP or TLS, on a port the system picks.
 * The constructor binds the listener and, for TLS, builds the server context that later accepts
 * share. A test either takes framed connections, with accept() or as a pair from connect(), or has
 * raw bytes pushed beneath the framing. These paths draw from the same listener, so overlapping
 * calls compete for incoming connections.
 */
#include "tests/support/websocket_standin.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <array>
#include <memory>
#include <optional>

#include "base/notify.hpp"

namespace corvanel::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

std::unique_ptr<asio::ssl::context> client_tls_trusting(const TestCertificate& certificate) {
  auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  tls->add_certificate_authority(asio::buffer(certificate.certificate_pem));
  return tls;
}

std::unique_ptr<asio::ssl::context> server_tls_presenting(const TestCertificate& certificate) {
  auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  tls->use_certificate_chain(asio::buffer(certificate.certificate_pem));
  tls->use_private_key(asio::buffer(certificate.private_key_pem), asio::ssl::context::pem);
  return tls;
}

// Port 0 lets the system choose a free port, which url() reads back from the listener. With Plain,
// tls_ stays null.
WebSocketStandin::WebSocketStandin(asio::any_io_executor executor, Security security, std::string_view address)
    : security_(security), listener_(executor, tcp::endpoint(asio::ip::make_address(address), 0)) {
  if (security_ == Security::Tls) {
    certificate_ = make_test_certificate();
    tls_ = server_tls_presenting(certificate_);
  }
}

std::string WebSocketStandin::url(std::string_view target) const {
  std::string scheme = security_ == Security::Tls ? "wss" : "ws";
  auto bound = listener_.local_endpoint();
  std::string host = bound.address().to_string();
  if (bound.address().is_v6()) host = "[" + host + "]";
  return scheme + "://" + host + ":" + std::to_string(bound.port()) + std::string(target);
}

asio::awaitable<Result<net::AcceptedWebSocket>> WebSocketStandin::accept() {
  auto [ec, socket] = co_await listener_.async_accept(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(ec.message());
  co_return co_await net::accept_websocket(std::move(socket), tls_.get());
}

asio::awaitable<Result<WebSocketStandin::Connected>> WebSocketStandin::connect(std::string_view target,
                                                                             asio::ssl::context* tls) {
  // Shared with the accepting task, which may outlive a failed connect.
  struct Accepting {
    std::optional<Result<net::AcceptedWebSocket>> accepted;
    base::Notify done;
  };
  auto state = std::make_shared<Accepting>();
  auto accepting = [this, state]() -> asio::awaitable<void> {
    state->accepted.emplace(co_await accept());
    state->done.notify_one();
  };
  // Accepting has to run alongside the connect, since the client's opening handshake completes
  // only once the server answers it. The lambda is passed uncalled so that co_spawn keeps its
  // captures alive after an early return.
  asio::co_spawn(co_await asio::this_coro::executor, accepting, asio::detached);
  Result<net::WebSocket> connected = co_await net::connect_websocket(url(target), tls);
  // Returns without waiting for `done`, as the accept may still be pending.
  if (!connected) co_return std::move(connected).error();
  co_await state->done.notified();
  if (!*state->accepted) co_return std::move(*state->accepted).error();
  co_return Connected{std::move(*connected), std::move(**state->accepted)};
}

namespace {

// The upgrade answered, `bytes` sent, then what comes read until the end.
template <class Stream>
asio::awaitable<void> upgrade_then_send(Stream& stream, const Bytes& bytes) {
  // Wraps the stream by reference, so the handshake goes through Beast while the write below
  // bypasses its framing.
  boost::beast::websocket::stream<Stream&> upgrade(stream);
  auto [accept_ec] = co_await upgrade.async_accept(asio::as_tuple(asio::use_awaitable));
  if (accept_ec) co_return;
  auto [write_ec, written] =
      co_await asio::async_write(stream, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (write_ec) co_return;
  std::array<char, 512> dropped;
  for (;;) {
    auto [read_ec, n] = co_await stream.async_read_some(asio::buffer(dropped), asio::as_tuple(asio::use_awaitable));
    (void)n;
    // The peer's close arrives here as a read error and ends the loop.
    if (read_ec) co_return;
  }
}

}  // namespace

asio::awaitable<void> WebSocketStandin::accept_then_send_raw(Bytes bytes) {
  auto [ec, socket] = co_await listener_.async_accept(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return;
  if (security_ == Security::Plain) co_return co_await upgrade_then_send(socket, bytes);
  // Borrows the socket, which stays in this coroutine's frame until the exchange ends.
  asio::ssl::stream<tcp::socket&> tls(socket, *tls_);
  auto [handshake_ec] = co_await tls.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  if (handshake_ec) co_return;
  co_await upgrade_then_send(tls, bytes);
}

}  // namespace corvanel::testing
