#pragma once
// Codex's screen: its model and effort menus, questions that go on over
// pages, and "None of the above" for typing one's own answer.

#include <cstdint>
#include <optional>

#include "base/clock.hpp"
#include "daemon/agents/agent_driver.hpp"
#include "daemon/agents/codex/live_threads.hpp"
#include "daemon/agents/codex/title.hpp"

namespace corvanel::daemon {

// What a terminal's record keeps of the Codex in it.
struct CodexTermState {
  // Working when the daemon last saved its statuses.
  bool busy = false;
  // When an interrupt key was last typed into a busy Codex terminal.
  std::uint64_t interrupted_at = 0;
  // The thread its app-server last reported loaded.
  std::optional<CodexLiveThread> live;
  // Its title read into its state; gone while the terminal has no pane.
  std::optional<CodexTitleWatch> title;
  // The last search for the conversation it runs (monotonic).
  std::optional<base::Clock::time_point> session_lookup_at;
  // Examined once while its pane stays dead after Codex ended.
  bool respawn_examined = false;
};

AgentDriver codex_driver();

}  // namespace corvanel::daemon
