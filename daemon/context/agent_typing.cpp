#include "daemon/context/agent_typing.hpp"

namespace corvanel::daemon {

bool same_target(const records::Target& target, const LiveConversation& live) {
  if (target.agent != agent_key(live.agent)) return false;
  if (target.cwd != live.cwd || target.since != live.since || target.session != live.session) return false;
  if (live.agent != AgentKind::codex) return true;
  if (target.managed_codex) return !target.session.empty() && live.confirmed;
  if (live.confirmed) return false;
  return target.topic == live.topic;
}

}  // namespace corvanel::daemon
