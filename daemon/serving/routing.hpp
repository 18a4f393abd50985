#pragma once
// The routing loop of one connection: every stream the device opens starts
// with an `Open` record; the loop checks it against the connection's rights,
// refuses it with a short reset reason or starts one task that serves it,
// and ends the connection when access ends.

#include <boost/asio/awaitable.hpp>

#include "daemon/serving/connection.hpp"

namespace corvanel::daemon {

// Returns when the connection is over.
boost::asio::awaitable<void> route_streams(Connection& connection);

}  // namespace corvanel::daemon
