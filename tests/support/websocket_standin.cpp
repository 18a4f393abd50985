#include "tests/support/websocket_standin.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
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
  asio::co_spawn(co_await asio::this_coro::executor, accepting, asio::detached);
  Result<net::WebSocket> connected = co_await net::connect_websocket(url(target), tls);
  if (!connected) co_return std::move(connected).error();
  co_await state->done.notified();
  if (!*state->accepted) co_return std::move(*state->accepted).error();
  co_return Connected{std::move(*connected), std::move(**state->accepted)};
}

}  // namespace corvanel::testing
