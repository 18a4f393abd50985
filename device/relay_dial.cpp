#include "device/relay_dial.hpp"

#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "core/ascii.hpp"
#include "core/noise.hpp"
#include "device/race_relays.hpp"
#include "net/relay_session.hpp"
#include "net/websocket.hpp"

namespace corvanel::device {
namespace asio = boost::asio;
namespace {

// The multiplexer's role of the side that dials: odd stream ids.
constexpr std::uint8_t kDeviceRole = 0;

struct PairedLink {
  net::WebSocket socket;
  std::string conn;  // the relay's id of the pairing; empty when it sent none
};

// One attempt, from the dial URL to the relay's pairing. Takes its own
// copies: the race may drop it after the dial has returned.
asio::awaitable<Result<PairedLink, RelayError>> relay_dial(net::RelayDialer dialer, std::string relay,
                                                           std::string host_id, std::string token) {
  // The dial token travels with the upgrade: in the clear only on this computer.
  if (auto address = net::ws_address(relay); address && address->scheme == "ws" && !net::is_loopback_host(address->host))
    co_return RelayError{RelayError::Net{"a plain ws:// relay is used only on this computer (" + relay + ")"}};
  auto link = co_await net::relay_connect(dialer, relay + "/v1/dial?host=" + host_id, std::move(token));
  if (!link) co_return std::move(link).error();
  auto conn = co_await net::relay_wait_ready(*link, *dialer.clock, "ready");
  if (!conn) {
    // Whatever the relay's wait ran out on, the dial waited for the computer.
    if (std::holds_alternative<RelayError::Timeout>(conn.error().kind))
      co_return RelayError{RelayError::Timeout{net::kAwaitingPickUp}};
    co_return net::relay_step_context(std::move(conn).error(), kPairingStep);
  }
  co_return PairedLink{std::move(*link), std::move(*conn)};
}

asio::awaitable<Result<DialedSession, RelayError>> handshake(base::Clock& clock, const DialTarget& target,
                                                             RaceWon<PairedLink> won) {
  const Bytes prologue = noise::prologue(target.host_id, won.link.conn);
  auto started = noise::Initiator::start_with(target.device_key, target.host_key, prologue, target.payload);
  if (!started) co_return net::relay_noise_error(started.error());
  net::WebSocket& socket = won.link.socket;
  if (auto sent = co_await socket.send_binary(started->message); !sent)
    co_return net::relay_step_context(net::relay_net_error(sent.error().message), kSendingStep);
  auto answer = co_await net::relay_timed_step(socket, clock, kComputersAnswer);
  if (!answer) co_return std::move(answer).error();
  auto channel = std::move(started->initiator).finish(*answer);
  if (!channel) co_return RelayError{RelayError::Rejected{}};
  auto executor = co_await asio::this_coro::executor;
  net::Session session =
      net::start_relay_session(std::move(socket), std::move(*channel), kDeviceRole, executor, clock);
  co_return DialedSession{std::move(session), std::move(won.relay)};
}

}  // namespace

asio::awaitable<Result<DialedSession, RelayError>> relay_dial_handshake(net::RelayDialer dialer,
                                                                        const DialTarget& target,
                                                                        std::vector<std::string> other_relays) {
  // The id goes into the dial URL as it stands.
  if (!is_simple_id(target.host_id)) co_return RelayError{RelayError::Net{kBadHostId}};
  base::Clock& clock = *dialer.clock;
  RelayAttempt<PairedLink> attempt = [dialer, host_id = target.host_id,
                                      token = target.dial_token](std::string relay) {
    return relay_dial(dialer, std::move(relay), host_id, token);
  };
  auto won = co_await race_relays<PairedLink>(clock, target.first_relay, other_relays, std::move(attempt));
  if (!won) co_return std::move(won).error();
  co_return co_await handshake(clock, target, std::move(*won));
}

}  // namespace corvanel::device
