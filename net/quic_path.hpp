#pragma once
// The peer-to-peer path over QUIC: server endpoints on the sockets the
// upgrade punched with, the wait for the one connection that comes from a
// punched peer address and proves itself with the attempt's secret as its
// first framed message, and the carrier a session adds for it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/clock.hpp"
#include "core/result.hpp"
#include "net/carrier.hpp"
#include "net/frame.hpp"
#include "net/hole_punch.hpp"
#include "net/quic.hpp"
#include "net/ways.hpp"
#include "net/ways_carriers.hpp"

namespace corvanel::net {

inline constexpr std::size_t kMostChecks = 8;

struct VerifiedPath {
  QuicConnection connection;
  std::unique_ptr<ByteReader> receive;  // read up to the end of the secret, no further
  std::unique_ptr<ByteWriter> send;
};

// One endpoint per socket: IPv4 first, then IPv6 when there is one.
Result<std::vector<QuicEndpoint>> make_quic_endpoints(boost::asio::ip::udp::socket ipv4,
                                                      std::optional<boost::asio::ip::udp::socket> ipv6,
                                                      const PathCertificate& certificate, QuicSettings settings = {});

// Whether a connection from this address may become the path.
using PeerCheck = std::function<bool(const boost::asio::ip::udp::endpoint&)>;

// The first connection from an allowed peer whose first framed message on
// its first bidirectional stream is exactly `secret`; no time limit of its
// own. Afterwards the endpoints accept nothing new.
// Each check has 4 s from `clock`.
boost::asio::awaitable<VerifiedPath> accept_verified_path(std::vector<QuicEndpoint>& endpoints, PathSecret secret,
                                                          PeerCheck allowed, base::Clock& clock);

// Three round trips, at least a second.
Duration carrier_patience(std::chrono::nanoseconds round_trip);

// What a session's ways need of a QUIC path.
struct QuicCarrier {
  Carrier carrier;
  std::unique_ptr<PathProbe> probe;
  std::unique_ptr<PathGuard> guard;  // closes the connection when dropped
  Duration patience;
};

QuicCarrier quic_carrier(QuicConnection connection, const QuicStream& stream, Duration patience);
// The same, for a caller that goes on watching the connection; the
// connection closes once the carrier and the caller both let it go.
QuicCarrier quic_carrier(std::shared_ptr<QuicConnection> connection, const QuicStream& stream, Duration patience);

}  // namespace corvanel::net
