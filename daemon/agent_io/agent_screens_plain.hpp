#pragma once
// The screen readings the host uses where it was given none: each agent
// module's own readers, and where there is none no question, no menu, the
// test false.

#include "daemon/context/agent_screens.hpp"

namespace corvanel::daemon {

struct HostContext;

// `screens` with every empty member filled by the plain reading.
AgentScreens complete_agent_screens(AgentScreens screens);

// The host's own set, or the plain one.
const AgentScreens& agent_screens_of(HostContext& host);

}  // namespace corvanel::daemon
