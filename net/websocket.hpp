#pragma once
// WebSocket connections on Beast: plain (ws) or TLS (wss), client or server
// side. A reader inside the connection takes every message as it arrives and
// queues it (a few data messages ahead at most), so read() can be cancelled
// or raced without losing anything, and pings and pongs come out as
// messages of their own. Dropping the connection closes it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/bytes.hpp"

namespace boost::asio::ssl {
class context;
}

namespace corvanel::net {

inline constexpr std::uint16_t kClosePolicy = 1008;

// The largest message read; a larger one fails the read and closes the
// connection with 1009. Carriers' messages are frames of at most 71680 bytes
// and the relay's own messages stay well under this, so it only stops a peer
// that would make us hold far more (Beast's own limit is 16 MiB).
inline constexpr std::size_t kMaxWsMessage = 1 << 20;

enum class WsKind : std::uint8_t { Binary, Text, Ping, Pong, Close };

struct WsMessage {
  WsKind kind;
  Bytes data;                    // the payload; for Close, the reason text
  std::uint16_t close_code = 0;  // for Close; 0 when the peer gave none
};

class WebSocket {
 public:
  struct Impl;
  explicit WebSocket(std::shared_ptr<Impl> impl);
  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  ~WebSocket();

  // The next message. After a Close message, or an error, there is no value.
  boost::asio::awaitable<Result<std::optional<WsMessage>>> read();

  boost::asio::awaitable<Result<void>> send_binary(ByteView data);
  boost::asio::awaitable<Result<void>> send_text(std::string_view text);
  boost::asio::awaitable<Result<void>> ping(ByteView payload = {});
  // Sends a Close and waits for the peer's; messages that arrive in between
  // are discarded and reading ends.
  boost::asio::awaitable<Result<void>> close(std::uint16_t code = 0, std::string_view reason = {});

  // The address of this end of the underlying socket, when it could be read.
  std::optional<boost::asio::ip::tcp::endpoint> local_endpoint() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// What opening a ws or wss address needs from it.
struct WsAddress {
  std::string scheme;
  std::string host;        // an IPv6 one without its brackets; empty when there is none
  std::string port;        // the address's own, else 443 for wss and 80 for the rest
  std::string host_field;  // the Host header: the authority without user information
  std::string target;      // path and query, at least "/"
};

// Fails with the URL library's text.
Result<WsAddress> ws_address(std::string_view url);

// The client's opening request, beyond what the handshake always sends.
struct WsClientRequest {
  std::string host;        // the server's name or address, for TLS
  std::string host_field;  // the Host header
  std::string target;
  std::string authorization;  // the Authorization header; empty: none
};

// Why a client's opening handshake failed. A server that answered the
// upgrade with another status gives it and the answer's header fields.
struct WsHandshakeError {
  std::string text;
  unsigned status = 0;  // 0 unless the upgrade was declined
  std::vector<std::pair<std::string, std::string>> headers;

  // The first field of that name (case-insensitive), when there is one.
  std::optional<std::string_view> header(std::string_view name) const;
};

// The client's opening handshake on a connected socket: TLS first when
// `tls` is given (the server verified against `request.host`), then the
// upgrade.
boost::asio::awaitable<Result<WebSocket, WsHandshakeError>> websocket_handshake(
    boost::asio::ip::tcp::socket socket, WsClientRequest request, boost::asio::ssl::context* tls);

// The same on a connected Unix stream socket (a local server), without TLS.
boost::asio::awaitable<Result<WebSocket, WsHandshakeError>> websocket_handshake(
    boost::asio::local::stream_protocol::socket socket, WsClientRequest request);

// Opens "ws://host[:port]/path?query" or "wss://..." (an IPv6 host in
// brackets, as it also goes in the Host header); a wss address is verified
// with `tls` against the host name, and needs it.
boost::asio::awaitable<Result<WebSocket>> connect_websocket(std::string_view url,
                                                            boost::asio::ssl::context* tls);

struct AcceptedWebSocket {
  WebSocket socket;
  std::string target;  // the request's path and query
  std::string host;    // the request's Host header
};

// Takes the opening handshake of a connection that arrived on a listener,
// with TLS first when `tls` is given.
boost::asio::awaitable<Result<AcceptedWebSocket>> accept_websocket(
    boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls);

}  // namespace corvanel::net
