#pragma once
// Codex's screen: its model and effort menus, questions that go on over
// pages, and "None of the above" for typing one's own answer.

#include "daemon/agents/agent_driver.hpp"

namespace corvanel::daemon {

AgentDriver codex_driver();

}  // namespace corvanel::daemon
