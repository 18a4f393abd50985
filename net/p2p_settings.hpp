#pragma once
// The settings of a session's peer-to-peer attempts, on either side, and
// how they follow from the relay places.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace corvanel::net {

struct P2pSettings {
  std::vector<std::string> servers;  // host:3478 of each relay place, at most 4
  bool local_only = false;           // only loopback addresses count, no STUN
  // The device's pause between attempts; absent: 30 s.
  std::optional<std::chrono::milliseconds> retry;
};

// From the relay places in trial order; `host_local_only` forces loopback.
P2pSettings p2p_settings(const std::vector<std::string>& ordered_places, bool host_local_only);

}  // namespace corvanel::net
