/*
 * Decides by two fixed name lists whether a team member may use an operation; a name in neither
 * list is refused.
 */
#include "daemon/requests/team_roles.hpp"

#include <algorithm>
#include <array>

namespace corvanel::daemon {

namespace {

constexpr std::array<std::string_view, 6> kViewerOps = {"list", "asks", "hello", "agents", "screen", "capture"};

// The size must match the names: a larger one would pad the array with empty names, and an empty
// operation would then be found.
constexpr std::array<std::string_view, 22> kOperatorOps = {
    "say",    "press",  "login",  "login-step", "login-code",        "ports",  "fork",   "kill",
    "dirs",   "diff",   "file",   "seen",       "create",            "create-configured", "revive", "models",
    "answer", "choose", "rename", "changes",    "conversations",     "codex-settings",
};

bool listed(std::string_view op, auto const& names) {
  return std::find(names.begin(), names.end(), op) != names.end();
}

}  // namespace

bool team_op_allowed(bool is_operator, std::string_view op) {
  if (listed(op, kViewerOps)) return true;
  // Viewer operations were accepted above, so an operator has both lists.
  return is_operator && listed(op, kOperatorOps);
}

}  // namespace corvanel::daemon
