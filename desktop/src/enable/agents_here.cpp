/*
 * Asks the daemon's probe for agent names and turns such names into JSON.
 */
#include "desktop/src/enable/agents_here.hpp"

#include "daemon/agents/agent_setup.hpp"
#include "daemon/terminals/tmux_server.hpp"

namespace corvanel::desktop {

boost::asio::awaitable<std::vector<std::string>> agents_here(std::chrono::milliseconds limit) {
  auto found = co_await daemon::probe_agents(daemon::login_shell(), limit);
  // A probe without a result becomes an empty list, the same as finding no agents.
  co_return found.value_or(std::vector<std::string>{});
}

boost::json::array agents_json(const std::vector<std::string>& names) {
  boost::json::array out;
  for (const std::string& name : names) out.emplace_back(name);
  return out;
}

}  // namespace corvanel::desktop
