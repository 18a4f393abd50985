/*
 * Finds out which agents the user can start and records a start command for those whose installer
 * succeeds. prepare_agents drives it: a shell reports its PATH, that PATH is searched for the
 * agent names, and the installers then run on the blocking pool. A missing answer travels through
 * as an empty optional, distinct from an empty list, and the two lead to opposite outcomes. The
 * registry's running flag falls when the task's frame goes away, however that happens.
 */
#include "daemon/agents/agent_setup.hpp"

#include <algorithm>

#include "base/blocking.hpp"
#include "base/process.hpp"
#include "core/utf8.hpp"
#include "daemon/host/log.hpp"
#include "daemon/terminals/tmux_server.hpp"

namespace corvanel::daemon {
namespace {

bool listed(const std::optional<std::vector<std::string>>& found, const std::string& name) {
  // No list means the probe gave no answer, so the name passes; an empty list means no agent was
  // found, so it fails.
  return !found || std::find(found->begin(), found->end(), name) != found->end();
}

// Lowers the flag also when the task is cancelled with the runtime.
struct LowerWhenDone {
  // A plain reference: the registry must outlive this guard. In prepare_agents the shared pointer
  // is a parameter, destroyed after the locals.
  Sessions& registry;
  ~LowerWhenDone() { registry.agent_setup_running().send(false); }
};

}  // namespace

KnownAgents known_agents(const AgentDrivers& drivers) {
  KnownAgents known;
  for (const AgentDriver& driver : drivers.all) {
    known.emplace(agent_key(driver.kind), KnownAgent{.display_name = std::string(driver.display_name),
                                                     .sign_in_command = std::string(driver.sign_in_command),
                                                     .resume_args = driver.resume_args});
  }
  return known;
}

std::optional<std::string> probe_path(std::string_view output) {
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    std::string_view line = output.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // A carriage return is dropped only before a line feed. From
    // "hi\r\nCORVANEL-PATH:/usr/bin\r\n" the first line is passed over and the second gives
    // "/usr/bin".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(kPathMarker)) return std::string(line.substr(kPathMarker.size()));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

std::vector<std::string> agents_on_path(std::string_view path) {
  std::vector<std::string> found;
  for (const std::string& name : kAgentNames) {
    if (base::find_in_path(name, path)) found.push_back(name);
  }
  return found;
}

boost::asio::awaitable<std::optional<std::vector<std::string>>> probe_agents(std::string shell,
                                                                           std::chrono::milliseconds limit) {
  // A login and interactive shell reads the user's start-up files, where PATH is often extended.
  // Those files may print text too, which is why the marker is searched for. The exit status is
  // not looked at, only whether the shell ran and ended in time.
  base::ProcessSpec plan{
      .argv = {std::move(shell), "-lic", std::string(kAgentProbe)},
      .env_mode = base::ProcessSpec::Replace,
      .env = terminal_environment(),
      .time_limit = limit,
  };
  auto ran = co_await base::run_process(std::move(plan));
  if (!ran || ran->timed_out) co_return std::nullopt;
  auto path = probe_path(utf8::decode_lossy(ran->stdout_bytes));
  if (!path) co_return std::nullopt;
  co_return agents_on_path(*path);
}

void install_agent_hooks(Sessions& registry, const HomePaths& paths, const std::optional<std::filesystem::path>& tool,
                         const std::optional<std::vector<std::string>>& found,
                         const std::vector<AgentInstaller>& installers) {
  for (const AgentInstaller& agent : installers) {
    if (!listed(found, agent.name)) continue;
    std::error_code unreadable;
    // The error_code overload keeps a path that cannot be examined from throwing, which would end
    // the loop for the remaining agents; such a path counts as absent.
    if (agent.needs_tool && !(tool && std::filesystem::exists(*tool, unreadable))) continue;
    auto command = agent.install(paths, tool);
    if (!command) {
      log_line("could not set up agents: " + command.error().message);
      continue;
    }
    registry.set_start_command(agent.name, std::move(*command));
  }
}

boost::asio::awaitable<void> prepare_agents(HomePaths paths, std::optional<std::filesystem::path> tool,
                                            std::shared_ptr<Sessions> registry, std::vector<AgentInstaller> installers,
                                            std::chrono::milliseconds limit) {
  // Stands before the early return and the first suspension, so the flag is lowered on those ways
  // out too.
  LowerWhenDone lower{*registry};
  if (installers.empty()) co_return;
  auto found = co_await probe_agents(login_shell(), limit);
  // The pool runs it to the end even when this task is dropped meanwhile
  // (a start that failed later on): it owns what it reads.
  auto install = [registry, paths = std::move(paths), tool = std::move(tool), found = std::move(found),
                  installers = std::move(installers)] { install_agent_hooks(*registry, paths, tool, found, installers); };
  co_await base::run_blocking(std::move(install));
}

}  // namespace corvanel::daemon
