/*
 * Builds the paths from environment variables, falling back to folders under the user's home.
 */
#include "daemon/agents/data_paths.hpp"

#include <cstdlib>

#include "daemon/host/paths.hpp"

namespace corvanel::daemon {
namespace {

std::filesystem::path from_env_or(const char* name, const std::filesystem::path& fallback) {
  const char* value = std::getenv(name);
  // The value is used as it stands; a "~" in it is not expanded.
  return value != nullptr && *value != '\0' ? std::filesystem::path(value) : fallback;
}

}  // namespace

AgentDataPaths agent_data_paths() {
  std::filesystem::path home = user_home();
  // An empty home would turn the fallbacks into relative paths such as ".codex", dependent on the
  // working directory.
  if (home.empty()) home = "/";
  return {
      .codex = from_env_or("CODEX_HOME", home / ".codex"),
      .claude = from_env_or("CLAUDE_CONFIG_DIR", home / ".claude"),
      .opencode_db = from_env_or("XDG_DATA_HOME", home / ".local/share") / "opencode/opencode.db",
  };
}

}  // namespace corvanel::daemon
