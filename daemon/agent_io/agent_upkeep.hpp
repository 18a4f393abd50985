#pragma once
// The upkeep of agent states that no hook reports, run before every list
// that is not a team viewer's: Codex's state and questions from its title
// and screen, the conversation a Codex terminal runs, Claude Code turns that
// ended without a hook, and states left at working after the agent went
// quiet. Every failure only skips the terminal concerned.

#include <memory>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/terminals/lifecycle.hpp"

namespace corvanel::daemon {

struct HostContext;

// The terminal's live pane runs Codex: its program (a node launcher's script,
// else its command) is "codex" or begins with "codex-", or it is "node" in a
// terminal started for Codex.
// Every check of Codex's title and screen asks this.
bool is_codex_pane(const LiveTerminals& live, const std::string& id);

boost::asio::awaitable<void> read_codex_states(HostContext& host, const LiveTerminals& live);

// At most one search per terminal in any 3 seconds, only for Codex
// terminals whose title shows work and that have no conversation yet.
boost::asio::awaitable<void> find_codex_conversations(HostContext& host, const LiveTerminals& live);

// Confirms agent states from the screen for the screen-check set: Claude
// Code terminals an agent event added, and every Claude Code or Codex
// terminal no agent has reported for yet, whose trust, sign-in and API-key
// dialogs no hook tells; such a dialog is a question until it goes.
boost::asio::awaitable<void> check_agent_screens(HostContext& host, const LiveTerminals& live);

// The terminals stored as working whose pane and status have been quiet
// for `quiet_secs` and whose screen shows no spinner.
boost::asio::awaitable<std::set<std::string>> find_stale_working(HostContext& host, const LiveTerminals& live);

// All of the above in order, with the topics between the last two; may
// change the topics of `live`'s terminals.
boost::asio::awaitable<std::set<std::string>> refresh_agent_states(HostContext& host, LiveTerminals& live);

}  // namespace corvanel::daemon
