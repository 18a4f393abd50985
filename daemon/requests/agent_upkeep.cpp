#include "daemon/requests/agent_upkeep.hpp"

namespace corvanel::daemon {

boost::asio::awaitable<bool> restart_updated_codex(HostContext&, const LiveTerminals&) {
  co_return false;
}

boost::asio::awaitable<std::set<std::string>> refresh_agent_states(HostContext&,
                                                                   const LiveTerminals&) {
  co_return std::set<std::string>{};
}

}  // namespace corvanel::daemon
