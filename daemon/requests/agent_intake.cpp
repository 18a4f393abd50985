#include "daemon/requests/agent_intake.hpp"

#include <utility>

#include <boost/json/value.hpp>

#include "base/blocking.hpp"
#include "daemon/agents/claude_context.hpp"
#include "daemon/agents/claude_hooks.hpp"
#include "daemon/agents/claude_payload.hpp"
#include "daemon/requests/agent_memory.hpp"
#include "daemon/requests/opencode_intake.hpp"
#include "daemon/requests/terminal_list.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;

// Records the reporter; true when it changed.
bool note_reporter(HostContext& host, const records::HookMsg& message) {
  std::lock_guard lock(host.terminals.mutex);
  TerminalRecord& record = host.terminals.value.of(message.term);
  if (record.reporter == message.agent) return false;
  record.reporter = message.agent;
  return true;
}

std::filesystem::path claude_folder(HostContext& host) {
  std::lock_guard lock(host.data_paths.mutex);
  return host.data_paths.value.claude;
}

}  // namespace

void store_context_use(TermAgentRecord& record, const boost::json::value& event, std::uint64_t now) {
  auto use = parse_claude_context(event, now);
  if (!use) return;
  if (!record.session.empty() && record.session != use->session) return;
  if (record.agent != ReportingAgent::none && record.agent != ReportingAgent::claude) return;
  if (record.context) use->updated_at = std::max(now, record.context->updated_at + 1);
  record.context = std::move(use);
}

asio::awaitable<void> take_agent_event(std::shared_ptr<HostContext> host, records::HookMsg message) {
  // Any local program can write to the socket: only terminals the registry
  // knows get records, so made-up ids cannot grow the tables.
  if (!find_terminal(*host->sessions, message.term)) co_return;
  bool saved_facts = note_reporter(*host, message);
  bool changed = false;
  if (message.agent == "claude") {
    // A Stop may read the transcript's end: on the blocking pool.
    auto apply = [host, term = message.term, event = message.event] {
      return claude_permission_status(*host->statuses, term, event, claude_folder(*host));
    };
    ClaudeApplied applied = co_await base::run_blocking(std::move(apply));
    changed = applied.changed;
    if (applied.session_id) co_await set_agent_session(*host->sessions, message.term, *applied.session_id);
    if (json_str_or_empty(message.event, "hook_event_name") != "SessionEnd") {
      auto observed = claude_hook_observation(message.event);
      std::lock_guard lock(host->terminals.mutex);
      claude_context_event(host->terminals.value.of(message.term).agent, ReportingAgent::claude, message.event,
                           observed, now_ms());
    }
  } else if (message.agent == "claude-context") {
    std::lock_guard lock(host->terminals.mutex);
    store_context_use(host->terminals.value.of(message.term).agent, message.event, now_ms());
  }
  if (changed || saved_facts) save_agent_memory(*host);
  if (changed) co_await refresh_attention(*host);
}

TakeAgentEvent agent_event_intake(std::shared_ptr<HostContext> host) {
  return [host = std::move(host)](records::HookMsg message) -> asio::awaitable<void> {
    if (message.agent == "opencode") {
      co_await take_opencode_event(*host, std::move(message));
    } else {
      co_await take_agent_event(host, std::move(message));
    }
  };
}

}  // namespace corvanel::daemon
