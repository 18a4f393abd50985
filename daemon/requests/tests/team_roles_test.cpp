#include "daemon/requests/team_roles.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace corvanel::daemon {
namespace {

struct RoleCase {
  std::string_view op;
  bool viewer;
  bool operator_;
};

constexpr RoleCase kCases[] = {
    {"list", true, true},
    {"asks", true, true},
    {"hello", true, true},
    {"agents", true, true},
    {"screen", true, true},
    {"capture", true, true},
    {"say", false, true},
    {"press", false, true},
    {"login", false, true},
    {"login-step", false, true},
    {"login-code", false, true},
    {"ports", false, true},
    {"fork", false, true},
    {"kill", false, true},
    {"dirs", false, true},
    {"diff", false, true},
    {"file", false, true},
    {"seen", false, true},
    {"create", false, true},
    {"create-configured", false, true},
    {"revive", false, true},
    {"models", false, true},
    {"answer", false, true},
    {"choose", false, true},
    {"rename", false, true},
    {"changes", false, true},
    {"conversations", false, true},
    {"codex-settings", false, true},
    // Answered by the control loop itself on other connections.
    {"queue", false, false},
    {"push", false, false},
    {"away", false, false},
    {"local", false, false},
    // Near misses and unknown texts.
    {"create-configure", false, false},
    {"create-configuredx", false, false},
    {"List", false, false},
    {"list ", false, false},
    {"", false, false},
    {"frobnicate", false, false},
};

TEST(TeamRoles, EveryOperationForViewerAndOperator) {
  for (const RoleCase& c : kCases) {
    EXPECT_EQ(team_op_allowed(false, c.op), c.viewer) << "viewer: \"" << c.op << "\"";
    EXPECT_EQ(team_op_allowed(true, c.op), c.operator_) << "operator: \"" << c.op << "\"";
  }
}

}  // namespace
}  // namespace corvanel::daemon
