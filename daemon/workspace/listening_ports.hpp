#pragma once
// The computer's listening TCP ports (on every address or on loopback) with
// the processes that hold them, read from /proc. Blocking file work: run on
// the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanel::daemon::workspace {

struct PortEntry {
  std::string program;
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
  friend bool operator==(const PortEntry&, const PortEntry&) = default;
};

// One listening socket of the tables in /proc/net.
struct ListeningSocket {
  std::uint64_t inode = 0;
  std::uint16_t port = 0;
  std::uint32_t uid = 0;
  friend bool operator==(const ListeningSocket&, const ListeningSocket&) = default;
};

// A line of /proc/net/tcp or tcp6 that listens on any or the loopback address.
std::optional<ListeningSocket> parse_tcp_line(std::string_view line);

// Every listening socket of /proc/net/tcp and tcp6 (under `proc`).
std::vector<ListeningSocket> listening_sockets(const std::string& proc = "/proc");

std::vector<PortEntry> listening_ports(const std::string& proc = "/proc");

enum class PortOwner : std::uint8_t { Nobody, Us, Others };

// Who listens on `port`: nobody, the user `uid` (among others or alone), or
// only other users.
PortOwner port_owner(std::uint16_t port, std::uint32_t uid, const std::string& proc = "/proc");

}  // namespace corvanel::daemon::workspace
