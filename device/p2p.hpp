#pragma once
// The device's half of a peer-to-peer upgrade: over a `direct` stream of the
// session it offers a fresh secret and its candidate addresses, reads the
// computer's addresses and certificate, measures the relay while punching,
// and only when the punched path is clearly quicker connects QUIC to it with
// the certificate pinned, proves itself with the secret, measures again and
// hands the computer's new stream to the session as a further carrier.
// A failed attempt leaves the session as it was.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/clock.hpp"
#include "base/watch.hpp"
#include "core/bytes.hpp"
#include "core/result.hpp"
#include "net/hole_punch.hpp"
#include "net/local_addresses.hpp"
#include "net/p2p_settings.hpp"
#include "net/quic.hpp"
#include "net/session.hpp"
#include "net/ways.hpp"

namespace corvanel::device {

using net::P2pSettings;

// What the path keeper and its attempts hold of a session; the route state
// closes when the session ends.
struct SessionLink {
  net::Opener opener;
  base::WatchReceiver<net::WaysStatus> route;
};

struct Offer {
  net::PathSecret secret{};
  std::vector<boost::asio::ip::udp::endpoint> at;
};

struct Answer {
  std::vector<boost::asio::ip::udp::endpoint> at;  // those that read as socket addresses
  Bytes pin;
};

// A direct path in use: the connection (shared with the session's carrier)
// and the relay's median round trip when it was taken.
struct DirectPath {
  std::shared_ptr<net::QuicConnection> connection;
  std::chrono::nanoseconds relay_median{};
};

inline constexpr const char* kNoPath = "no path";
inline constexpr const char* kNotQuicker = "not quicker";
inline constexpr const char* kOtherAnswer = "another answer than expected";
inline constexpr const char* kNoIpv6 = "no IPv6 here";
inline constexpr const char* kNoQuicAnswer = "no answer over QUIC";
inline constexpr const char* kDeadline = "deadline has elapsed";
inline constexpr const char* kSessionEnded = "the session ended";

// {"secret":[..16 numbers..],"at":["a:p",...]}, without white space.
Bytes write_offer(const Offer& offer);
// `at` entries that are no socket address are skipped; other keys ignored.
Result<Answer> read_answer(ByteView bytes);

// How much sooner a direct path must answer than the relay, at the least.
inline constexpr std::chrono::milliseconds kQuickerBy{15};

// a + kQuickerBy at most b, and a at most 0.8 b.
bool is_quicker(std::chrono::nanoseconds a, std::chrono::nanoseconds b);

// The element at n / 2 of the sorted samples.
std::chrono::nanoseconds median(std::vector<std::chrono::nanoseconds> samples);

// The usable interface addresses in enumeration order.
std::vector<boost::asio::ip::address> usable_addresses(const std::vector<net::InterfaceAddress>& entries,
                                                       bool loopback);
// The usable addresses of this machine, IPv4 first, each family in
// numeric order, once each; empty when the interfaces cannot be read.
std::vector<boost::asio::ip::address> interface_addresses(bool loopback);
std::vector<boost::asio::ip::address> local_addresses(const P2pSettings& settings);

// The socket for `peer`'s family; the other one is closed.
Result<boost::asio::ip::udp::socket> socket_for_peer(boost::asio::ip::udp::socket ipv4,
                                                     std::optional<boost::asio::ip::udp::socket> ipv6,
                                                     const boost::asio::ip::udp::endpoint& peer);

// The limits of one attempt's own waits.
struct AttemptLimits {
  std::chrono::milliseconds wait{8000};
};

// One attempt, start to end. Dropping it closes what it opened.
boost::asio::awaitable<Result<DirectPath>> try_direct_path(SessionLink link, P2pSettings settings,
                                                           base::Clock& clock, AttemptLimits limits = {});

}  // namespace corvanel::device
