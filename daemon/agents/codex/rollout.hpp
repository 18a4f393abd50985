#pragma once
// What Codex's rollout records tell of a conversation's settings and
// context use: token counts after each model call, compactions and turn
// contexts. The conversation reader hands each timed record here, in file
// order, to keep the terminal's AgentSnapshot current.

#include <cstdint>

#include <boost/json/fwd.hpp>

#include "daemon/agents/agent_record.hpp"

namespace corvanel::daemon {

// Applies one record; records that do not fit change nothing. observed_at
// moves to `at_ms` only when the snapshot changed.
void read_codex_token_count(const boost::json::value& record, AgentSnapshot& snapshot, std::uint64_t at_ms);

}  // namespace corvanel::daemon
