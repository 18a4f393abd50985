#include "net/p2p_settings.hpp"

#include <algorithm>

#include "net/outside_address.hpp"
#include "net/relay_link.hpp"

namespace corvanel::net {

namespace {

constexpr std::size_t kMostServers = 4;

}  // namespace

P2pSettings p2p_settings(const std::vector<std::string>& ordered_places, bool host_local_only) {
  P2pSettings settings;
  bool all_loopback = !ordered_places.empty();
  for (const std::string& place : ordered_places) {
    auto url = read_outside_address(place);
    std::string host = url ? std::string(url->host_address()) : std::string();
    if (!is_loopback_host(host)) all_loopback = false;
    if (host.empty()) continue;
    std::string server = (url->host_type() == boost::urls::host_type::ipv6 ? "[" + host + "]" : host) + ":3478";
    if (settings.servers.size() < kMostServers &&
        std::find(settings.servers.begin(), settings.servers.end(), server) == settings.servers.end()) {
      settings.servers.push_back(std::move(server));
    }
  }
  settings.local_only = host_local_only || all_loopback;
  return settings;
}

}  // namespace corvanel::net
