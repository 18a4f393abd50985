#pragma once
// Claude Code's screen: its input box and prompt, the spinner, the model
// picker (a question while open), lists that go on below the screen, the
// row for typing one's own answer, and approvals that must be a yes or no.

#include "daemon/agents/agent_driver.hpp"

namespace corvanel::daemon {

AgentDriver claude_driver();

}  // namespace corvanel::daemon
