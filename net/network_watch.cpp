#include "net/network_watch.hpp"

#include <cerrno>

#include <sys/socket.h>

#include <boost/asio/ip/udp.hpp>

#include "base/notify.hpp"
#include "base/unique_fd.hpp"

namespace corvanel::net {

namespace asio = boost::asio;
using asio::ip::address;

namespace {

// An IPv4 address seen through an IPv6 socket is judged as the IPv4 one.
address plain(const address& local) {
  if (local.is_v6() && local.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, local.to_v6());
  }
  return local;
}

// Loopback and link-local addresses stay while the machine runs; a change
// of network does not take them away.
bool worth_watching(const address& local) {
  if (local.is_loopback()) return false;
  if (local.is_v6() && local.to_v6().is_link_local()) return false;
  return true;
}

}  // namespace

bool local_address_alive(const address& local) {
  const asio::ip::udp::endpoint endpoint(plain(local), 0);
  base::UniqueFd socket(::socket(endpoint.protocol().family(), SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.is_open()) return true;
  if (::bind(socket.get(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) return true;
  return errno != EADDRNOTAVAIL;
}

asio::awaitable<void> watch_network_change(base::Clock& clock, std::optional<address> local) {
  if (!local || !worth_watching(plain(*local))) co_return co_await base::never();
  MissCounter misses;
  for (;;) {
    co_await clock.sleep_for(kNetworkWatchPeriod);
    if (misses.record(local_address_alive(*local))) co_return;
  }
}

}  // namespace corvanel::net
