#pragma once
// Which control operations a team member may use: a viewer only watches, an
// operator may also act. Operations the control loop answers itself and
// unknown ones are refused to both.

#include <string_view>

namespace corvanel::daemon {

bool team_op_allowed(bool is_operator, std::string_view op);

}  // namespace corvanel::daemon
