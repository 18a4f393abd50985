#include "net/relay_link.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <algorithm>
#include <utility>

#include "base/blocking.hpp"
#include "core/ascii.hpp"
#include "net/outside_address.hpp"

namespace corvanel::net {

namespace asio = boost::asio;
namespace json = boost::json;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

RelayError unreachable(RelayStep step, std::string detail) {
  return {RelayError::Unreachable{step, std::move(detail)}};
}

bool header_value_ok(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

asio::awaitable<error_code> connect_to(tcp::socket& socket, tcp::endpoint address) {
  auto [ec] = co_await socket.async_connect(address, asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

// Tries each address in turn, each within its own limit.
asio::awaitable<Result<tcp::socket, RelayError>> connect_any(base::Clock& clock,
                                                             std::vector<tcp::endpoint> addresses) {
  auto executor = co_await asio::this_coro::executor;
  std::string last = "no address";
  std::vector<ConnectNote> notes;
  for (const tcp::endpoint& address : addresses) {
    tcp::socket socket(executor);
    auto connected = co_await base::timeout(clock, kRelayAddressLimit, connect_to(socket, address));
    if (!connected) {
      last = "no answer";
      notes.push_back(ConnectNote::TimedOut);
      continue;
    }
    if (!*connected) co_return std::move(socket);
    last = connected->message();
    notes.push_back(*connected == asio::error::network_unreachable || *connected == asio::error::network_down
                        ? ConnectNote::NoNetwork
                        : ConnectNote::Failed);
  }
  co_return unreachable(connect_failure_step(notes), std::move(last));
}

// What a relay sends first on a fresh link; nullopt for a message to skip.
std::optional<Result<std::string, RelayError>> read_first(const WsMessage& message, std::string_view word) {
  const std::string text(message.data.begin(), message.data.end());
  switch (message.kind) {
    case WsKind::Close:
      return relay_close_error(text);
    case WsKind::Binary:
    case WsKind::Ping:
    case WsKind::Pong:
      return std::nullopt;
    case WsKind::Text:
      break;
  }
  json::error_code failed;
  json::value value = json::parse(text, failed);
  if (failed) return RelayError{RelayError::Protocol{failed.message()}};
  const json::object* object = value.if_object();
  const json::value* t = object != nullptr ? object->if_contains("t") : nullptr;
  if (t == nullptr || !t->is_string() || t->get_string() != word) return RelayError{RelayError::Protocol{text}};
  const json::value* conn = object->if_contains("conn");
  return std::string(conn != nullptr && conn->is_string() ? std::string_view(conn->get_string()) : "");
}

}  // namespace

bool is_loopback_host(const std::string& host) {
  std::string lower = host;
  for (char& c : lower) c = ascii::to_lower(c);
  if (lower == "localhost") return true;
  error_code ec;
  auto address = asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

std::optional<std::string> cleartext_relay_refusal(std::string_view url) {
  auto address = ws_address(url);
  if (!address || address->scheme != "ws" || is_loopback_host(address->host)) return std::nullopt;
  return "a relay token goes only over wss:// (" + std::string(url) + ")";
}

RelayStep connect_failure_step(const std::vector<ConnectNote>& notes) {
  if (notes.empty()) return RelayStep::Connect;
  bool offline = std::all_of(notes.begin(), notes.end(), [](ConnectNote n) { return n == ConnectNote::NoNetwork; });
  return offline ? RelayStep::Network : RelayStep::Connect;
}

Result<std::vector<tcp::endpoint>> resolve_with_system(const std::string& host, const std::string& port) {
  asio::io_context context;
  tcp::resolver resolver(context);
  error_code ec;
  auto results = resolver.resolve(host, port, ec);
  if (ec) return fail(ec.message());
  std::vector<tcp::endpoint> addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint());
  return addresses;
}

std::unique_ptr<asio::ssl::context> system_relay_tls() {
  auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  error_code ignored;  // without system roots every wss relay is refused, which says enough
  tls->set_default_verify_paths(ignored);
  tls->set_verify_mode(asio::ssl::verify_peer);
  return tls;
}

asio::awaitable<Result<WebSocket, RelayError>> relay_connect(RelayDialer dialer, std::string url,
                                                             std::string token) {
  auto address = ws_address(url);
  if (!address && address.error().message == kNoHost)
    co_return RelayError{RelayError::Net{"the relay address has no host"}};
  if (!address) co_return RelayError{RelayError::Net{address.error().message}};
  const bool secure = address->scheme == "wss";
  std::string authorization;
  if (!token.empty()) {
    authorization = "Bearer " + std::string(token);
    if (!header_value_ok(authorization)) co_return RelayError{RelayError::Net{"failed to parse header value"}};
  }
  if (!secure && address->scheme != "ws") co_return unreachable(RelayStep::Handshake, "URL scheme not supported");
  // A credential in the clear stays on this computer.
  if (!authorization.empty()) {
    if (auto refused = cleartext_relay_refusal(url)) co_return RelayError{RelayError::Net{std::move(*refused)}};
  }
  if (secure && dialer.tls == nullptr) co_return RelayError{RelayError::Net{"no TLS settings for " + std::string(url)}};

  base::Clock& clock = *dialer.clock;
  // The pool may run the lookup on after a time-out: it holds its own copies.
  auto lookup = base::run_blocking([resolve = dialer.resolve, host = address->host, port = address->port] {
    return resolve(host, port);
  });
  auto looked = co_await base::timeout(clock, kRelayLookupLimit, std::move(lookup));
  if (!looked) co_return unreachable(RelayStep::Lookup, address->host + ": no answer");
  if (!*looked) co_return unreachable(RelayStep::Lookup, address->host + ": " + looked->error().message);

  auto connected =
      co_await base::timeout(clock, kRelayConnectLimit, connect_any(clock, std::move(looked->value())));
  if (!connected) co_return unreachable(RelayStep::Connect, "no answer");
  if (!*connected) co_return std::move(*connected).error();
  tcp::socket socket = std::move(connected->value());
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) co_return unreachable(RelayStep::Connect, ec.message());

  WsClientRequest request{address->host, address->host_field, address->target, std::move(authorization)};
  auto opened = co_await base::timeout(clock, kRelayUpgradeLimit,
                                       websocket_handshake(std::move(socket), std::move(request),
                                                           secure ? dialer.tls : nullptr));
  if (!opened) co_return unreachable(RelayStep::Handshake, "no answer");
  if (!*opened) {
    const WsHandshakeError& failure = opened->error();
    if (failure.status != 0)
      co_return relay_refusal(failure.status, failure.header("corvanel-relay"), failure.header("corvanel-relays"));
    co_return unreachable(RelayStep::Handshake, failure.text);
  }
  co_return std::move(opened->value());
}

asio::awaitable<Result<std::string, RelayError>> relay_wait_ready(WebSocket& link, base::Clock& clock,
                                                                  std::string word) {
  for (;;) {
    auto next = co_await base::timeout(clock, kRelayMessageWait, link.read());
    if (!next) co_return RelayError{RelayError::Timeout{kAwaitingRelay}};
    if (!*next) co_return relay_net_error(next->error().message);
    if (!next->value()) co_return RelayError{RelayError::Net{kRelayClosed}};
    auto first = read_first(*next->value(), word);
    if (first) co_return std::move(*first);
  }
}

asio::awaitable<Result<Bytes, RelayError>> relay_timed_step(WebSocket& link, base::Clock& clock,
                                                            std::string what) {
  for (;;) {
    auto next = co_await base::timeout(clock, kRelayMessageWait, link.read());
    if (!next) co_return RelayError{RelayError::Timeout{what}};
    // A fault in what the link carried is told as such, not as a refusal.
    if (!*next) co_return relay_net_error(next->error().message);
    if (!next->value()) co_return RelayError{RelayError::Rejected{}};
    WsMessage& message = *next->value();
    if (message.kind == WsKind::Close) co_return RelayError{RelayError::Rejected{}};
    if (message.kind == WsKind::Binary) co_return std::move(message.data);
  }
}

asio::awaitable<std::optional<Duration>> ping_place(RelayDialer dialer, std::string place) {
  while (!place.empty() && place.back() == '/') place.pop_back();
  auto link = co_await relay_connect(dialer, place + "/v1/ping", "");
  if (!link) co_return std::nullopt;
  base::Clock& clock = *dialer.clock;
  std::optional<Duration> best;
  for (std::uint8_t sequence = 0; sequence < 5; ++sequence) {
    const Instant sent = clock.now();
    const Bytes payload{sequence};
    if (!co_await link->ping(payload)) co_return std::nullopt;
    for (;;) {
      auto next = co_await link->read();
      if (!next || !next->has_value()) co_return std::nullopt;
      const WsMessage& message = **next;
      if (message.kind == WsKind::Close) co_return best;
      if (message.kind != WsKind::Pong || message.data != payload) continue;
      const Duration trip = std::max(clock.now() - sent, Duration::zero());
      best = best ? std::min(*best, trip) : trip;
      break;
    }
  }
  co_return best;
}

}  // namespace corvanel::net
