/*
 * Checks where the agents' data is looked for: each row sets four environment variables, calls
 * agent_data_paths once and compares the three paths it returns. A folder named by its own
 * variable wins over the one under the home folder, and an empty variable counts as unset.
 */
#include "daemon/agents/data_paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using testing::ScopedEnv;

TEST(AgentDataPaths, FromTheEnvironmentElseUnderTheHomeFolder) {
  // The expected base when HOME is unset or empty comes from the password entry of the user
  // running the test, so those rows hold on any machine.
  const std::filesystem::path password_home = ::getpwuid(::getuid())->pw_dir;
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> codex_home;
    std::optional<std::string> claude_config_dir;
    std::optional<std::string> xdg_data_home;
    AgentDataPaths expected;
  };
  const Case cases[] = {
      {"/h", std::nullopt, std::nullopt, std::nullopt,
       {"/h/.codex", "/h/.claude", "/h/.local/share/opencode/opencode.db"}},
      {"/h", "/c", "/cl", "/x", {"/c", "/cl", "/x/opencode/opencode.db"}},
      {"/h", "", "", "", {"/h/.codex", "/h/.claude", "/h/.local/share/opencode/opencode.db"}},
      {"/h", "/c", std::nullopt, "", {"/c", "/h/.claude", "/h/.local/share/opencode/opencode.db"}},
      {std::nullopt, std::nullopt, "/cl", std::nullopt,
       {password_home / ".codex", "/cl", password_home / ".local/share/opencode/opencode.db"}},
      {"", std::nullopt, std::nullopt, "/x",
       {password_home / ".codex", password_home / ".claude", "/x/opencode/opencode.db"}},
  };
  for (const auto& c : cases) {
    // These four stay in scope until the end of the turn, so the call below sees the row's whole
    // environment and no row leaks into the next.
    ScopedEnv home("HOME", c.home);
    ScopedEnv codex("CODEX_HOME", c.codex_home);
    ScopedEnv claude("CLAUDE_CONFIG_DIR", c.claude_config_dir);
    ScopedEnv data("XDG_DATA_HOME", c.xdg_data_home);
    AgentDataPaths paths = agent_data_paths();
    SCOPED_TRACE("HOME=" + c.home.value_or("(unset)"));
    EXPECT_EQ(paths.codex, c.expected.codex);
    EXPECT_EQ(paths.claude, c.expected.claude);
    EXPECT_EQ(paths.opencode_db, c.expected.opencode_db);
  }
}

}  // namespace
}  // namespace corvanel::daemon
