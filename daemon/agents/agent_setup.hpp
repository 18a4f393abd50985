#pragma once
// Agent set-up at start: which of the coding agents the user's login shell
// can run, their integration files written, and the command that starts
// each of them recorded in the terminal registry. Runs once per daemon
// start, as a task the run does not wait for.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "daemon/agents/agent_driver.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/terminals/registry.hpp"

namespace corvanel::daemon {

using namespace std::chrono_literals;

// The agents in probe order.
inline const std::vector<std::string> kAgentNames = {"claude", "opencode", "codex"};

// What the terminals are told of each driver's agent.
KnownAgents known_agents(const AgentDrivers& drivers);

// One agent's integration: writes its files and gives the command that
// starts it in a terminal.
struct AgentInstaller {
  std::string name;
  bool needs_tool = false;  // set up only when the corvanel program exists
  std::function<Result<std::string>(const HomePaths&, const std::optional<std::filesystem::path>& tool)> install;
};

// The probe's one line: the login shell's PATH after a marker. It reads the
// same in sh, bash, zsh and fish; the programs are then looked up here.
inline constexpr std::string_view kPathMarker = "CORVANEL-PATH:";
inline constexpr std::string_view kAgentProbe = R"(printf 'CORVANEL-PATH:%s\n' "$PATH")";

// The PATH that the probe's output reports: the rest of the first line that
// begins with the marker. Nothing when no line does: a shell that could not
// run the probe line gave no answer.
std::optional<std::string> probe_path(std::string_view output);

// The agents of kAgentNames with an executable on that PATH.
std::vector<std::string> agents_on_path(std::string_view path);

// Runs `shell -lic` with the probe in the terminals' environment, reading
// nothing, for at most `limit`; the agents it can run, or nothing when it
// gave no answer (not started, not ended in time, no PATH line).
boost::asio::awaitable<std::optional<std::vector<std::string>>> probe_agents(std::string shell,
                                                                           std::chrono::milliseconds limit);

// Blocking. Sets up each agent that was found (every one when `found` is
// nothing) on its own: a failure is logged and the others still get their
// files and their entry.
void install_agent_hooks(Sessions& registry, const HomePaths& paths, const std::optional<std::filesystem::path>& tool,
                         const std::optional<std::vector<std::string>>& found,
                         const std::vector<AgentInstaller>& installers);

// The task: probe the login shell, set the agents up, then lower the
// registry's agent-set-up flag (which the run raised), whatever happened.
boost::asio::awaitable<void> prepare_agents(HomePaths paths, std::optional<std::filesystem::path> tool,
                                            std::shared_ptr<Sessions> registry, std::vector<AgentInstaller> installers,
                                            std::chrono::milliseconds limit = 20s);

}  // namespace corvanel::daemon
