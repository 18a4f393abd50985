#pragma once
// The probe behind the list of web previews: one HTTP request for "/" to a
// loopback port, its answer read until the page's title shows, and the row
// the answer makes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "daemon/workspace/http_answer.hpp"
#include "daemon/workspace/listening_ports.hpp"

namespace corvanel::daemon::workspace {

inline constexpr std::chrono::milliseconds kProbeLimit{1500};
inline constexpr std::size_t kProbeAnswerLimit = 65535;
std::string probe_request(std::uint16_t port);

struct ProbeOutcome {
  std::string bytes;
  bool timed_out = false;  // the 1.5 seconds ran out before the probe ended
};

// Connects (127.0.0.1, then ::1), asks for "/" and reads the answer until a
// title shows, 64 KiB came, or the server closes; within 1.5 seconds.
boost::asio::awaitable<ProbeOutcome> probe_port(base::Clock& clock, std::uint16_t port);

// One row of the preview list.
struct PortRow {
  std::uint16_t port = 0;
  std::string program;
  std::optional<std::string> title;
  bool page = false;
  friend bool operator==(const PortRow&, const PortRow&) = default;
};

// The row a probe gives, or nothing when the port is no web server.
std::optional<PortRow> row_of_probe(const PortEntry& entry, const ProbeOutcome& outcome);

// Probes every entry at once; rows in the entries' order.
boost::asio::awaitable<std::vector<PortRow>> probe_ports(base::Clock& clock, std::vector<PortEntry> entries);

}  // namespace corvanel::daemon::workspace
