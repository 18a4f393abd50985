#pragma once
// Every WebSocket link the computer opens to the relay: the standing
// connection, the link that takes one dial, and the link that times a place.
// Opening runs in time-limited steps (lookup, TCP, TLS and upgrade) and tells
// the relay's refusals apart; the waits on a fresh link read what the relay
// sends first. None of these retries or logs: their callers do both.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/clock.hpp"
#include "core/bytes.hpp"
#include "core/result.hpp"
#include "net/instants.hpp"
#include "net/relay_error.hpp"
#include "net/websocket.hpp"

namespace boost::asio::ssl {
class context;
}

namespace corvanel::net {

inline constexpr Duration kRelayLookupLimit = std::chrono::seconds(5);
inline constexpr Duration kRelayConnectLimit = std::chrono::seconds(8);
inline constexpr Duration kRelayAddressLimit = std::chrono::seconds(4);
inline constexpr Duration kRelayUpgradeLimit = std::chrono::seconds(8);
// Each wait for a message on a fresh link; a skipped message starts it again.
inline constexpr Duration kRelayMessageWait = std::chrono::seconds(15);

inline constexpr const char* kAwaitingRelay = "the relay";
inline constexpr const char* kAwaitingHello = "the client's hello";

// What opening relay links takes from its surroundings. The daemon's uses
// the system clock, resolver and root certificates; tests put a manual
// clock, a resolver of their own or a test authority here.
struct RelayDialer {
  using Resolve =
      std::function<Result<std::vector<boost::asio::ip::tcp::endpoint>>(const std::string& host, const std::string& port)>;

  base::Clock* clock = nullptr;
  // Verifies wss relays, host name included.
  boost::asio::ssl::context* tls = nullptr;
  // Runs on the blocking pool; a failure's text is the system's.
  Resolve resolve;
};

// How one address of a relay failed to connect.
enum class ConnectNote : std::uint8_t { NoNetwork, TimedOut, Failed };

// The step of a connection that no address made: Network when every address
// tried found no network (ENETUNREACH, ENETDOWN), else Connect.
RelayStep connect_failure_step(const std::vector<ConnectNote>& notes);

// "localhost" or a loopback address: the only hosts a plain ws:// link goes to
// with a credential.
bool is_loopback_host(const std::string& host);

// Why a relay link to `url` must not carry a credential: plain ws:// to any
// host but this computer's ("a relay token goes only over wss:// ({url})").
// None for wss://, a loopback ws://, or what is no ws:// address at all.
// The link itself and `init` ask the same.
std::optional<std::string> cleartext_relay_refusal(std::string_view url);

// The system resolver (getaddrinfo).
Result<std::vector<boost::asio::ip::tcp::endpoint>> resolve_with_system(const std::string& host,
                                                                       const std::string& port);
// A client TLS setting that trusts the system's root certificates.
std::unique_ptr<boost::asio::ssl::context> system_relay_tls();

// Opens `url` (ws or wss, with path and query) with `token` as the bearer
// credential (empty: none). A token goes over plain ws only to this computer
// (a loopback host); elsewhere wss is required.
boost::asio::awaitable<Result<WebSocket, RelayError>> relay_connect(RelayDialer dialer, std::string url,
                                                                    std::string token);

// Waits on a fresh accept link for the relay's {"t": word}; gives its "conn"
// (empty when it has none).
boost::asio::awaitable<Result<std::string, RelayError>> relay_wait_ready(WebSocket& link, base::Clock& clock,
                                                                         std::string word);

// The payload of the link's next binary message; `what` names it in a time-out.
boost::asio::awaitable<Result<Bytes, RelayError>> relay_timed_step(WebSocket& link, base::Clock& clock,
                                                                   std::string what);

// The shortest of five ping round trips to `place`; none when it cannot be
// reached or closes before the first pong.
boost::asio::awaitable<std::optional<Duration>> ping_place(RelayDialer dialer, std::string place);


}  // namespace corvanel::net
