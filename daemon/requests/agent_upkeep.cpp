#include "daemon/requests/agent_upkeep.hpp"

namespace corvanel::daemon {

boost::asio::awaitable<std::set<std::string>> refresh_agent_states(HostContext&,
                                                                   const LiveTerminals&) {
  co_return std::set<std::string>{};
}

}  // namespace corvanel::daemon
