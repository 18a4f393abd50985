#pragma once
// The control operations: each request's `op` picks one handler from the
// table by exact name, and its answer is the reply's data or its error
// text. Operations that change the terminal list publish the new list
// before they answer, so the `terms` event goes out first. Each line of the
// table also says which team role may use the operation: a viewer only
// watches, an operator may also act; operations the control loop answers
// itself and unknown ones are refused to both.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/records/request.hpp"
#include "daemon/records/team.hpp"
#include "daemon/serving/reply.hpp"

namespace corvanel::daemon {

struct HostContext;

// `viewer` is set for a team connection with the viewer role.
boost::asio::awaitable<OpResult> dispatch_op(const records::Request& request, std::shared_ptr<HostContext> host,
                                             bool viewer);

bool team_op_allowed(bool is_operator, std::string_view op);

struct OperationRole {
  std::string_view name;
  records::TeamRole role;
};
// The table's names with their roles, in its order.
std::vector<OperationRole> operation_roles();

// This computer's name for devices: `hostname` without any ".local" ends,
// "computer" when that leaves nothing; found once per process, without
// blocking the caller's thread.
boost::asio::awaitable<std::string> host_display_name();

// The name from `hostname`'s output.
std::string host_name_from(std::string_view output);

}  // namespace corvanel::daemon
