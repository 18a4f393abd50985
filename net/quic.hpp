#pragma once
// QUIC over Boost.Asio UDP sockets, on ngtcp2 with GnuTLS: an endpoint per
// socket that demultiplexes datagrams by connection id, connections in
// either role, and their bidirectional streams as byte readers and writers.
// Servers present one certificate and insist on the one application
// protocol; clients accept only the pinned certificate. The state of an
// endpoint and its connections sits behind one lock, held only for the
// library's own work and non-blocking sends; waiters follow a change count.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "net/byte_stream.hpp"
#include "net/path_certificate.hpp"

namespace corvanel::net {

inline constexpr const char* kPathAlpn = "corvanel/1";
inline constexpr const char* kOtherCertificate = "another certificate than the one told";
// The TLS priorities (GnuTLS) of both ends: TLS 1.3 only; a client offers
// exactly the nine signature schemes its pinned verifier checks, in order.
inline constexpr const char* kServerPriority = "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3";
inline constexpr const char* kPinnedClientPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-SIGN-ALL:+SIGN-ECDSA-SECP384R1-SHA384:"
    "+SIGN-ECDSA-SECP256R1-SHA256:+SIGN-EdDSA-Ed25519:+SIGN-RSA-PSS-RSAE-SHA512:+SIGN-RSA-PSS-RSAE-SHA384:"
    "+SIGN-RSA-PSS-RSAE-SHA256:+SIGN-RSA-SHA512:+SIGN-RSA-SHA384:+SIGN-RSA-SHA256";

struct QuicSettings {
  std::chrono::milliseconds idle_timeout{40000};
  std::chrono::milliseconds keep_alive{15000};
  std::size_t most_incoming = 8;  // connections held before the program takes them
  // Datagram bytes taken for one held connection, and for all of them; past
  // either, its datagrams are dropped until the program takes it.
  std::size_t held_bytes = 64 * 1024;
  std::size_t held_bytes_total = 512 * 1024;
  std::string alpn = kPathAlpn;   // a client offers it; empty offers none
};

namespace quic_detail {
struct Endpoint;
struct EndpointLife;
struct Connection;
}  // namespace quic_detail

class QuicStream;

// One connection; dropping the last handle closes it with application
// error 0 and an empty reason.
class QuicConnection {
 public:
  QuicConnection() = default;
  explicit QuicConnection(std::shared_ptr<quic_detail::Connection> connection);
  QuicConnection(QuicConnection&&) noexcept = default;
  QuicConnection& operator=(QuicConnection&&) noexcept = default;
  ~QuicConnection();

  // Completes the handshake (a server's check of the peer's protocol, a
  // client's check of the pin).
  boost::asio::awaitable<Result<void>> handshake();
  // The next bidirectional stream the peer opened.
  boost::asio::awaitable<Result<QuicStream>> accept_stream();
  // Opens a bidirectional stream, waiting while the peer allows no more.
  boost::asio::awaitable<Result<QuicStream>> open_stream();
  // The smoothed round trip, or the latest sample before there is one.
  std::chrono::nanoseconds round_trip() const;
  // Grows with every datagram the connection received.
  std::uint64_t datagrams_received() const;
  // The UDP bytes sent on it so far.
  std::uint64_t bytes_sent() const;
  bool closed() const;
  // The peer's address when the connection began.
  boost::asio::ip::udp::endpoint remote() const;
  const std::shared_ptr<quic_detail::Connection>& state() const { return connection_; }

 private:
  std::shared_ptr<quic_detail::Connection> connection_;
};

// A stream's halves share this handle; it keeps the connection's state, not
// the connection itself, alive.
class QuicStream {
 public:
  QuicStream(std::shared_ptr<quic_detail::Connection> connection, std::int64_t id);
  std::unique_ptr<ByteReader> reader() const;
  std::unique_ptr<ByteWriter> writer() const;
  std::int64_t id() const { return id_; }

 private:
  std::shared_ptr<quic_detail::Connection> connection_;
  std::int64_t id_;
};

// An endpoint on one UDP socket, which it owns from then on.
class QuicEndpoint {
 public:
  // A server endpoint presenting `certificate`.
  static Result<QuicEndpoint> server(boost::asio::ip::udp::socket socket, const PathCertificate& certificate,
                                     QuicSettings settings = {});
  // A client endpoint; connect() makes its one connection.
  static Result<QuicEndpoint> client(boost::asio::ip::udp::socket socket, QuicSettings settings = {});

  QuicEndpoint(QuicEndpoint&&) noexcept = default;
  QuicEndpoint& operator=(QuicEndpoint&&) noexcept = default;
  ~QuicEndpoint();

  // The next incoming connection, its handshake under way; nothing once the
  // endpoint stopped accepting.
  boost::asio::awaitable<std::optional<QuicConnection>> accept();
  // No more incoming connections; those taken go on.
  void stop_accepting();
  // Dials `remote` and completes the handshake, accepting only `pin`.
  boost::asio::awaitable<Result<QuicConnection>> connect(boost::asio::ip::udp::endpoint remote, Bytes pin);
  boost::asio::ip::udp::endpoint local_endpoint() const;

 private:
  explicit QuicEndpoint(std::shared_ptr<quic_detail::EndpointLife> life) : life_(std::move(life)) {}
  std::shared_ptr<quic_detail::EndpointLife> life_;
};

}  // namespace corvanel::net
