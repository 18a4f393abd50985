#include "daemon/context/agent_typing.hpp"

#include "daemon/agents/agent_driver.hpp"

namespace corvanel::daemon {

bool same_target(const records::Target& target, const LiveConversation& live) {
  if (target.agent != agent_key(live.agent)) return false;
  if (target.cwd != live.cwd || target.since != live.since || target.session != live.session) return false;
  // Where the conversation is found only after a message, a target queued
  // before it was found is told by its title.
  if (!agent_driver(live.agent).session_found_by_message) return true;
  if (target.managed_codex) return !target.session.empty() && live.confirmed;
  if (live.confirmed) return false;
  return target.topic == live.topic;
}

}  // namespace corvanel::daemon
