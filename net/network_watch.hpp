#pragma once
// Noticing that a connection's local address has gone from this computer
// (the network changed under it): checked every 1.5 s, two misses in a row.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "base/clock.hpp"
#include "net/instants.hpp"

namespace corvanel::net {

inline constexpr Duration kNetworkWatchPeriod = std::chrono::milliseconds(1500);
inline constexpr int kNetworkWatchMisses = 2;

// The checks of one watch: misses in a row, back to none when the address
// answers again.
class MissCounter {
 public:
  // Counts one check; true once the misses in a row reach kNetworkWatchMisses.
  bool record(bool alive) {
    misses_ = alive ? 0 : misses_ + 1;
    return misses_ >= kNetworkWatchMisses;
  }

 private:
  int misses_ = 0;
};

// False only when a UDP socket cannot be bound to the address because it is
// not on any interface (EADDRNOTAVAIL).
bool local_address_alive(const boost::asio::ip::address& address);

// Completes once the address has gone; never for no address, a loopback or
// an IPv6 link-local one.
boost::asio::awaitable<void> watch_network_change(base::Clock& clock, std::optional<boost::asio::ip::address> local);

}  // namespace corvanel::net
