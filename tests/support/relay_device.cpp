/*
 * Dials as the device and returns how far it got. The session is set only when each step
 * succeeded. The closed message is set when something of the wrong kind came in place of the ready
 * text or the handshake answer; both stay empty when connecting, sending or the handshake failed,
 * or the link ended without a message.
 */
#include "tests/support/relay_device.hpp"

#include <boost/json/parse.hpp>

#include "net/websocket_carrier.hpp"

namespace corvanel::testing {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// The next message that is not a ping or pong; none when the link ended.
asio::awaitable<std::optional<net::WsMessage>> next_message(net::WebSocket& link) {
  // Pings and pongs may come between the expected messages, and the callers' kind checks would
  // take one for a refusal.
  for (;;) {
    auto item = co_await link.read();
    if (!item || !item->has_value()) co_return std::nullopt;
    if ((*item)->kind == net::WsKind::Ping || (*item)->kind == net::WsKind::Pong) continue;
    co_return std::move(**item);
  }
}

}  // namespace

asio::awaitable<RelayDialed> dial_through_relay(std::string relay_url, std::string host_id, const Key& computer_public,
                                                const noise::Keypair& device, base::Clock& clock, Bytes claim) {
  RelayDialed out;
  auto opened = co_await net::connect_websocket(relay_url + "/v1/dial?host=" + host_id, nullptr);
  if (!opened) co_return out;
  net::WebSocket link = std::move(opened.value());
  auto ready = co_await next_message(link);
  if (!ready || ready->kind != net::WsKind::Text) {
    out.closed = std::move(ready);
    co_return out;
  }
  json::value said = json::parse(std::string(ready->data.begin(), ready->data.end()));
  // This id goes into the prologue, which the computer must match with its own.
  std::string conn(said.at("conn").as_string());
  auto started = noise::Initiator::start_with(device.private_key, computer_public, noise::prologue(host_id, conn),
                                              claim);
  if (!started) co_return out;
  if (!co_await link.send_binary(started->message)) co_return out;
  auto answer = co_await next_message(link);
  if (!answer || answer->kind != net::WsKind::Binary) {
    out.closed = std::move(answer);
    co_return out;
  }
  auto channel = std::move(started->initiator).finish(answer->data);
  if (!channel) co_return out;
  auto executor = co_await asio::this_coro::executor;
  // The link is moved in only now, as both handshake messages pass over it directly. This end
  // gives 0 where TestComputer gives 1.
  out.session = net::start_session(executor, clock, net::websocket_carrier(std::move(link)), std::move(*channel), 0);
  co_return out;
}

}  // namespace corvanel::testing
