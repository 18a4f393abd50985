#pragma once
// The upkeep of agent states that no hook reports, run before every list
// that is not a team viewer's: Codex terminals that ended while Codex
// updated itself start again, and states, conversation ids and topics are
// read from titles and screens. The readings come with each agent's
// integration; until then nothing is restarted and nothing is read.

#include <memory>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/terminals/lifecycle.hpp"

namespace corvanel::daemon {

struct HostContext;

// Reads agent states, conversations and topics; gives the terminals stored
// as working whose screens have shown no work for long enough.
boost::asio::awaitable<std::set<std::string>> refresh_agent_states(HostContext& host,
                                                                   const LiveTerminals& live);

}  // namespace corvanel::daemon
