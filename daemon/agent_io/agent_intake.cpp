/*
 * Turns agents' socket messages into terminal records and status changes. `take_agent_event`
 * checks the terminal against the registry, updates its record under the records' lock, and
 * releases the lock before it works out the status. A changed status is then saved and wakes the
 * terminal list. `note_running_agents` tracks what the panes run, apart from these reports, and
 * `is_question_status` judges the stored status together with the screen.
 */
#include "daemon/agent_io/agent_intake.hpp"

#include <utility>

#include <boost/json/value.hpp>

#include "base/blocking.hpp"
#include "daemon/agent_io/agent_memory.hpp"
#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/agents/claude/context.hpp"
#include "daemon/agents/claude/hooks.hpp"
#include "daemon/agents/claude/payload.hpp"
#include "daemon/agents/opencode/events.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;

std::filesystem::path claude_folder(HostContext& host) {
  std::lock_guard lock(host.data_paths.mutex);
  return host.data_paths.value.claude;
}

std::optional<AgentObservation> opencode_observation(const boost::json::value& event) {
  auto hint = opencode_context_hint(event);
  if (!hint) return std::nullopt;
  AgentObservation seen;
  seen.facts.model = hint->model;
  seen.session = hint->conversation;
  seen.starts_conversation = hint->starts_conversation;
  return seen;
}

// Claude Code's status, on the blocking pool since a Stop may read the
// transcript's end. Gives whether it changed.
asio::awaitable<bool> claude_status(std::shared_ptr<HostContext> host, const records::HookMsg& message) {
  // The job owns copies of the event and the folder, so the pool's thread needs neither the host
  // nor its locks.
  auto read = [event = message.event, folder = claude_folder(*host)] { return claude_hook_event(event, folder); };
  ClaudeHookOutcome outcome = co_await base::run_blocking(std::move(read));
  bool changed = store_status_unless_blocked(host->terminals, message.term, std::move(outcome.status));
  if (outcome.session_id) co_await set_agent_session(*host->sessions, message.term, *outcome.session_id);
  if (changed) {
    // What `choose` holds the screen's question against: the hook's own
    // questions, and none once the status is another.
    std::vector<std::string> asked = claude_question_texts(terminal_status(host->terminals, message.term));
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(host->terminals.mutex);
    TerminalRecord& record = host->terminals.value.of(message.term);
    if (asked.empty()) {
      record.recorded_ask.reset();
    } else {
      record.recorded_ask = RecordedAsk{.texts = std::move(asked), .at = now};
    }
  }
  co_return changed;
}

bool opencode_status(HostContext& host, const records::HookMsg& message) {
  std::optional<TermStatus> status;
  {
    std::lock_guard lock(host.terminals.mutex);
    TerminalRecord& record = host.terminals.value.of(message.term);
    // The state is made at the first opencode event and kept, so that later events are read
    // against what came before.
    if (!record.opencode) record.opencode.emplace();
    status = opencode_event(*record.opencode, message.event);
  }
  if (!status) return false;
  return store_status_unless_blocked(host.terminals, message.term, StatusUpdate{.status = std::move(*status)});
}

}  // namespace

void store_context_use(TermAgentRecord& record, const boost::json::value& event, std::uint64_t now) {
  auto use = parse_claude_context(event, now);
  if (!use) return;
  // A record that follows no conversation takes any figures. One that follows "a" of Claude Code
  // takes those for "a" and drops those for "b", and one that follows another agent drops them
  // all.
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
  // A status line is no report of its own: it leaves the reporter, the screen check and the status
  // as they are.
  if (message.agent == "claude-context") {
    std::lock_guard lock(host->terminals.mutex);
    store_context_use(host->terminals.value.of(message.term).agent, message.event, now_ms());
    co_return;
  }
  bool claude = message.agent == "claude";
  bool opencode = message.agent == "opencode";
  {
    std::lock_guard lock(host->terminals.mutex);
    TerminalRecord& record = host->terminals.value.of(message.term);
    std::string event = json_str_or_empty(message.event, "hook_event_name");
    bool ends = claude && event == "SessionEnd";
    // A SessionEnd blanks the record and skips the feeding below, so the ended conversation is not
    // written back. A SessionStart with an id keeps the record here and leaves the id to
    // `claude_context_event`; without one there is nothing to compare, so the record is blanked
    // first.
    if (claude && (event == "SessionStart" || ends)) {
      forget_model_menu(record);
      if (ends || json_str_or_empty(message.event, "session_id").empty()) record.agent = TermAgentRecord{};
    }
    if (claude && !ends) {
      claude_context_event(record.agent, ReportingAgent::claude, message.event,
                           claude_hook_observation(message.event), now_ms());
    } else if (opencode) {
      claude_context_event(record.agent, ReportingAgent::opencode, message.event, opencode_observation(message.event),
                           now_ms());
    }
    // This runs for every other agent word too; an agent that is neither Claude Code nor opencode
    // only updates these fields and ends at the `changed` test.
    record.reporter = message.agent;
    record.screen_check = true;
    // A fresh report replaces a status restored from status.json.
    record.busy_at_start = false;
  }
  // The lock is released by now: `claude_status` suspends and takes the same lock itself, so
  // holding it across the await could block the host.
  bool changed = false;
  if (claude) {
    changed = co_await claude_status(host, message);
  } else if (opencode) {
    changed = opencode_status(*host, message);
  }
  if (!changed) co_return;
  save_agent_memory(*host);
  // The next message must not wait for a slow listing.
  host->list_wanted.notify_one();
}

// The closure shares ownership of the host. The inner coroutine reads `host` from the closure, so
// the returned callable must outlive each awaitable it has given until that one has finished.
TakeAgentEvent agent_event_intake(std::shared_ptr<HostContext> host) {
  return [host = std::move(host)](records::HookMsg message) -> asio::awaitable<void> {
    co_await take_agent_event(host, std::move(message));
  };
}

void note_running_agents(HostContext& host, const PaneMap& panes) {
  // The kinds first: running_agent takes the records' lock itself.
  std::vector<std::pair<std::string, std::optional<AgentKind>>> seen;
  {
    for (const auto& [id, pane] : panes) {
      auto term = find_terminal(*host.sessions, id);
      // A pane the registry does not know is still looked at, with a terminal that has nothing but
      // its id.
      Term plain{.id = id};
      seen.emplace_back(id, running_agent(host, term ? *term : plain, pane));
    }
  }
  std::uint64_t now = now_ms();
  std::lock_guard lock(host.terminals.mutex);
  for (auto& [id, record] : host.terminals.value.by_id) {
    if (!panes.contains(id)) record.running.reset();
  }
  for (auto& [id, kind] : seen) {
    TerminalRecord& record = host.terminals.value.of(id);
    // The first sighting leaves `changed_at` at its default, since nothing was seen to change. If
    // a pane goes from Claude Code to no agent, the entry stays with an empty kind and the time
    // `now`; the same kind seen again leaves the time alone.
    if (!record.running) {
      record.running = AgentChange{.kind = kind};
    } else if (record.running->kind != kind) {
      record.running = AgentChange{.kind = kind, .changed_at = now};
    }
  }
}

bool question_goes_on(const AgentDrivers& drivers, std::optional<AgentKind> kind, std::string_view screen) {
  // With no agent known, a prompt line still under the screen goes on, as in opencode.
  const AgentDriver& driver = drivers.of(kind.value_or(AgentKind::opencode));
  return driver.question_goes_on(driver, screen);
}

bool is_question_status(HostContext& host, std::optional<AgentKind> kind, std::string_view term,
                        std::string_view screen) {
  const AgentDrivers& drivers = agent_drivers_of(host);
  if (kind && drivers.of(*kind).model_menu_open(screen)) return true;
  // The status is asked before the screen, so text that merely looks like a question does not
  // count while the status is of another kind.
  if (terminal_status(host.terminals, term).kind != "question") return false;
  return question_goes_on(drivers, kind, screen);
}

}  // namespace corvanel::daemon
