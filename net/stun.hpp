#pragma once
// Public address discovery: STUN Binding Requests from the upgrade's IPv4
// socket to the relays' address-discovery servers, and the mapped addresses
// their answers carry. Short and never failing: whatever goes wrong only
// leaves fewer addresses.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/clock.hpp"
#include "core/bytes.hpp"
#include "net/instants.hpp"

namespace corvanel::net {

using StunTransaction = std::array<std::uint8_t, 12>;

inline constexpr std::size_t kStunRequestSize = 32;

// The 32-byte Binding Request with the SOFTWARE attribute "corvanel".
Bytes stun_binding_request(const StunTransaction& transaction);

// The mapped address of an accepted answer to `transaction`, else nothing.
std::optional<boost::asio::ip::udp::endpoint> read_stun_answer(ByteView datagram,
                                                               const StunTransaction& transaction);

// When a run sends and when it ends, from its start T0.
class StunSchedule {
 public:
  explicit StunSchedule(Instant start);
  Instant lookups_end() const { return lookups_end_; }
  // Step 5: the first round is due now.
  void begin(Instant now) { next_send_ = now; }
  bool send_due(Instant now) const { return !answered_ && now >= next_send_; }
  void sent(Instant now);
  // How long the next receive may wait.
  Instant wait_until(Instant now) const;
  void answered(Instant now);
  bool over(Instant now) const { return now >= end_; }
  Instant end() const { return end_; }

 private:
  Instant lookups_end_;
  Instant end_;
  Instant next_send_;
  bool answered_ = false;
};

// Blocking lookup of one host name: its first IPv4 address, if any.
using Ipv4Resolver = std::function<std::optional<boost::asio::ip::address_v4>(const std::string& host)>;
std::optional<boost::asio::ip::address_v4> resolve_ipv4_with_system(const std::string& host);

// Asks every server of `servers` (texts "host:port") from `socket`, which
// stays bound and keeps its port; gives the mapped addresses in the order
// their answers came, possibly none. Lookups run on the blocking pool.
boost::asio::awaitable<std::vector<boost::asio::ip::udp::endpoint>> discover_public_addresses(
    boost::asio::ip::udp::socket& socket, std::vector<std::string> servers, base::Clock& clock,
    Ipv4Resolver resolve = resolve_ipv4_with_system);

}  // namespace corvanel::net
