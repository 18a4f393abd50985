#pragma once
// Claude Code's screen: its input box and prompt, the spinner, the model
// picker (a question while open), lists that go on below the screen, the
// row for typing one's own answer, and approvals that must be a yes or no.

#include <chrono>
#include <cstdint>
#include <optional>

#include "daemon/agents/agent_driver.hpp"

namespace corvanel::daemon {

// The last walk of a terminal's processes for a Claude Code session file.
struct ClaudeProcess {
  bool found = false;
  std::uint32_t pid = 0;
  std::chrono::steady_clock::time_point checked_at;
};

// What a terminal's record keeps of the Claude Code in it.
struct ClaudeTermState {
  std::optional<ClaudeProcess> process;
};

AgentDriver claude_driver();

}  // namespace corvanel::daemon
