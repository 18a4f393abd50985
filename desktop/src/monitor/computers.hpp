#pragma once
// What the monitor takes of the kept computers and the account: the
// computers the signed-in person can see, the connections windows hold open
// to them, and a connection of the watcher's own. The kept computers and
// their connections live with the account code; the monitor sees them only
// through this.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/watch.hpp"
#include "device/p2p.hpp"
#include "net/session.hpp"

namespace corvanel::desktop {

struct VisibleMachine {
  std::string id;
  std::string name;
};

// A window's connection to a computer: streams may be opened on it, and its
// route closes when it ends.
struct OpenConnection {
  std::uint64_t serial = 0;
  std::string id;  // the computer's
  device::SessionLink link;

  bool ended() const { return link.route.closed(); }
};

// The connections windows hold, by serial; one computer may have several.
struct OpenConnections {
  std::uint64_t counter = 0;
  std::map<std::uint64_t, OpenConnection> table;

  // The first of the computer's connections that has not ended.
  std::optional<OpenConnection> find_open(std::string_view id) const {
    for (const auto& [serial, connection] : table)
      if (connection.id == id && !connection.ended()) return connection;
    return std::nullopt;
  }
};

class Computers {
 public:
  virtual ~Computers() = default;
  // The kept computers the signed-in person can see, in their kept order;
  // may wait for the account service, never fails.
  virtual boost::asio::awaitable<std::vector<VisibleMachine>> visible_machines() = 0;
  // Changes when a computer is kept or forgotten and when a window's
  // connection is entered or let go.
  virtual base::WatchReceiver<OpenConnections> open_connections() = 0;
  // Team computers are watched only on a connection a window holds.
  virtual bool is_team(std::string_view id) const = 0;
  // A connection of the watcher's own, made as a window's is (the grant
  // renewed first when it ends within 15 days, the same checks, the dial
  // and handshake within 20 s), with no hello and no direct path; nothing
  // when any step fails.
  virtual boost::asio::awaitable<std::optional<net::Session>> connect_machine(std::string id) = 0;
};

}  // namespace corvanel::desktop
