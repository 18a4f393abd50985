#pragma once
// opencode's screen: its input box and prompt line, the dialog panel that
// only a capture with colours reads, and a screen that draws in steps.

#include "daemon/agents/agent_driver.hpp"

namespace corvanel::daemon {

AgentDriver opencode_driver();

}  // namespace corvanel::daemon
