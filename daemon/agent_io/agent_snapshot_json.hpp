#pragma once
// The agent facts of a terminal as phones receive them with the chat: every
// set field under its key, nothing for an unset one, and the approval prompt
// only when true.

#include <boost/json/object.hpp>

#include "daemon/agents/agent_record.hpp"

namespace corvanel::daemon {

boost::json::object agent_snapshot_json(const AgentSnapshot& snapshot);

}  // namespace corvanel::daemon
