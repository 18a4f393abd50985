#pragma once
// The address-discovery servers a `direct` stream is handed: port 3478 on
// the host of each relay place, at most four, and whether they are all on
// this machine (a test set-up).

#include <string>
#include <vector>

namespace corvanel::daemon {

struct DirectServers {
  std::vector<std::string> servers;  // "host:3478"
  bool loopback = false;
};

// `places` in trial order; `loopback_setting` is the host state's loopback
// flag for direct connections.
DirectServers stun_servers_from_places(const std::vector<std::string>& places, bool loopback_setting);

}  // namespace corvanel::daemon
