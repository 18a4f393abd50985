#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string_view>

#include "daemon/requests/dispatch.hpp"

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

// The operation table is the one list of roles: each name appears once, and
// every operation is one of the cases above with the role the table gives it,
// so an operation added without its role case fails here.
TEST(TeamRoles, EachOperationHasOneHandlerAndTheRoleOfItsCase) {
  std::set<std::string_view> names;
  for (const OperationRole& operation : operation_roles()) {
    EXPECT_TRUE(names.insert(operation.name).second) << "listed twice: " << operation.name;
    auto found = std::find_if(std::begin(kCases), std::end(kCases),
                              [&](const RoleCase& c) { return c.op == operation.name; });
    ASSERT_NE(found, std::end(kCases)) << "no role case: " << operation.name;
    EXPECT_TRUE(found->operator_) << operation.name;
    EXPECT_EQ(found->viewer, operation.role == records::TeamRole::viewer) << operation.name;
  }
  auto operator_cases =
      std::count_if(std::begin(kCases), std::end(kCases), [](const RoleCase& c) { return c.operator_; });
  EXPECT_EQ(names.size(), static_cast<std::size_t>(operator_cases)) << "a case allows an operation the table does not hold";
}

}  // namespace
}  // namespace corvanel::daemon
