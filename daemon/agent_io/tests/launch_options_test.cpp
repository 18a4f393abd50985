#include "daemon/agent_io/launch_options.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvanel::daemon {
namespace {

TEST(LaunchOptions, TextsAndRefusals) {
  struct Case {
    std::string agent, model, effort, permission;
    std::string args_or_error;
    bool ok;
  };
  const std::string long_model(160, 'm');
  const std::vector<Case> cases = {
      {"codex", "", "high", "on-request", " -c model_reasoning_effort=high --ask-for-approval on-request", true},
      {"claude", "", "", "plan", " --permission-mode plan", true},
      {"claude", "opus", "max", "acceptEdits", " --model 'opus' --effort max --permission-mode acceptEdits", true},
      {"codex", "m1.5-x", "persistent", "", " --model 'm1.5-x' -c model_reasoning_effort=persistent", true},
      {"codex", "vendor/name[1m]", "", "", " --model 'vendor/name[1m]'", true},
      {"claude", "a:b_c", "", "manual", " --model 'a:b_c' --permission-mode manual", true},
      {"codex", long_model, "", "", " --model '" + long_model + "'", true},
      {"opencode", "", "", "", "this agent does not support launch options", false},
      {"shell", "x", "", "", "this agent does not support launch options", false},
      {"codex", long_model + "m", "", "", "invalid model ID", false},
      {"codex", "-m", "", "", "invalid model ID", false},
      {"claude", "a b", "", "", "invalid model ID", false},
      {"claude", "a'b", "", "", "invalid model ID", false},
      {"codex", "", "max", "", "unsupported reasoning effort", false},
      {"codex", "gpt", "max", "", " --model 'gpt' -c model_reasoning_effort=max", true},
      {"claude", "", "ultra", "", "unsupported reasoning effort", false},
      {"codex", "", "", "plan", "unsupported permission mode", false},
      {"claude", "", "", "on-request", "unsupported permission mode", false},
      {"codex", "", "", "", "no launch options were specified", false},
  };
  for (const Case& c : cases) {
    auto options = build_launch_options(c.agent, c.model, c.effort, c.permission);
    std::string label = c.agent + "|" + c.model + "|" + c.effort + "|" + c.permission;
    ASSERT_EQ(bool(options), c.ok) << label;
    if (c.ok) {
      EXPECT_EQ(options->args, c.args_or_error) << label;
      EXPECT_EQ(options->preset, (Preset{c.model, c.effort, c.permission})) << label;
    } else {
      EXPECT_EQ(options.error().message, c.args_or_error) << label;
    }
  }
}

}  // namespace
}  // namespace corvanel::daemon
