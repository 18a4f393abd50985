#pragma once
// The control operations: each request's `op` picks one handler from the
// table by exact name, and its answer is the reply's data or its error
// text. Operations that change the terminal list publish the new list
// before they answer, so the `terms` event goes out first.

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/records/request.hpp"
#include "daemon/serving/reply.hpp"

namespace corvanel::daemon {

struct HostContext;

// `viewer` is set for a team connection with the viewer role.
boost::asio::awaitable<OpResult> dispatch_op(const records::Request& request, std::shared_ptr<HostContext> host,
                                             bool viewer);

// This computer's name for devices: `hostname` without any ".local" ends,
// "computer" when that leaves nothing; found once per process, without
// blocking the caller's thread.
boost::asio::awaitable<std::string> host_display_name();

// The name from `hostname`'s output.
std::string host_name_from(std::string_view output);

}  // namespace corvanel::daemon
