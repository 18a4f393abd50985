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

void note_reporter(HostContext& host, const records::HookMsg& message) {
  std::lock_guard lock(host.terminals.mutex);
  host.terminals.value.of(message.term).reporter = message.agent;
}

std::filesystem::path claude_folder(HostContext& host) {
  std::lock_guard lock(host.data_paths.mutex);
  return host.data_paths.value.claude;
}

}  // namespace

void store_context_use(TermAgentRecord& record, const boost::json::value& event, std::uint64_t now) {
  auto use = parse_claude_context(event, now);
  if (!use) return;
  if (!record.session.empty() && (record.agent != ReportingAgent::claude || use->session != record.session)) return;
  // Figures that only repeat keep the time phones see as the last change.
  const std::optional<ContextUse>& stored = record.context;
  if (stored && stored->session == use->session && stored->used == use->used && stored->percent == use->percent &&
      stored->limit == use->limit) {
    use->updated_at = stored->updated_at;
  }
  record.context = std::move(use);
}

asio::awaitable<void> take_agent_event(std::shared_ptr<HostContext> host, records::HookMsg message) {
  // Any local program can write to the socket: only terminals the registry
  // knows get records, so made-up ids cannot grow the tables.
  if (!find_terminal(*host->sessions, message.term)) co_return;
  if (message.agent == "claude-context") {
    std::lock_guard lock(host->terminals.mutex);
    store_context_use(host->terminals.value.of(message.term).agent, message.event, now_ms());
    co_return;
  }
  if (message.agent == "claude") {
    std::string event = json_str_or_empty(message.event, "hook_event_name");
    std::lock_guard lock(host->terminals.mutex);
    TermAgentRecord& record = host->terminals.value.of(message.term).agent;
    bool ends = event == "SessionEnd";
    if ((event == "SessionStart" || ends) && (ends || json_str_or_empty(message.event, "session_id").empty())) {
      record = TermAgentRecord{};
    }
    if (!ends) {
      claude_context_event(record, ReportingAgent::claude, message.event, claude_hook_observation(message.event),
                           now_ms());
    }
  }
  note_reporter(*host, message);
  if (message.agent != "claude") co_return;
  // A Stop may read the transcript's end: on the blocking pool.
  auto apply = [host, term = message.term, event = message.event] {
    return claude_permission_status(*host->statuses, term, event, claude_folder(*host));
  };
  ClaudeApplied applied = co_await base::run_blocking(std::move(apply));
  if (applied.session_id) co_await set_agent_session(*host->sessions, message.term, *applied.session_id);
  if (!applied.changed) co_return;
  save_agent_memory(*host);
  co_await refresh_attention(*host);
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
