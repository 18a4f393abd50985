/*
 * Finds the conversation a terminal's agent is in by filling the answer from the stored record,
 * then letting a lookup chosen by agent kind overwrite the session with what the agent itself
 * shows. `confirmed` tells the two apart: while it is false, the session is only the stored one.
 * The terminals of the same agent in the same folder are collected beforehand, so that readers can
 * tell their conversations apart. Record data is copied out under short locks, and no lock is held
 * across a co_await.
 */
#include "daemon/agent_io/live_conversation.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <utility>

#include "base/blocking.hpp"
#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/agent_io/agent_intake.hpp"
#include "daemon/agent_io/codex/live_lookup.hpp"
#include "daemon/agent_io/queue_store.hpp"
#include "daemon/history/record_files.hpp"
#include "daemon/history/screen_readers.hpp"
#include "daemon/terminals/lifecycle.hpp"
#include "daemon/terminals/tmux_commands.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;

namespace {

constexpr auto kClaudeWalkPause = std::chrono::seconds(5);

// The first process in list order that names a session wins; `pid` is written only then.
std::optional<std::string> session_of_first(const std::filesystem::path& claude, const std::vector<std::uint32_t>& pids,
                                            std::uint32_t& pid) {
  for (std::uint32_t candidate : pids) {
    if (auto session = history::claude_session_of_process(claude, candidate)) {
      pid = candidate;
      return session;
    }
  }
  return std::nullopt;
}

// The session opencode's plug-in last reported for the terminal.
std::optional<std::string> opencode_session(HostContext& host, std::string_view term) {
  // The session is returned as a copy, made while the lock is still held.
  std::lock_guard lock(host.terminals.mutex);
  const TerminalRecord* held = host.terminals.value.find(term);
  if (!held || !held->opencode || !held->opencode->session || held->opencode->session->empty()) return std::nullopt;
  return held->opencode->session;
}

}  // namespace

// The last message's session counts only if the record's agent is the driver's own. A record made
// for another agent falls back to `agent_session`, even when `last_session` is set.
std::string recorded_session(const AgentDriver& driver, const Term& term) {
  bool last = driver.session_found_by_message && agent_from_key(term.agent) == driver.kind && !term.last_session.empty();
  return last ? term.last_session : term.agent_session;
}

std::uint64_t conversation_since(const std::optional<AgentChange>& change, const Term& term) {
  // A change noted before the terminal was created cannot belong to it: a change at 100 and a
  // creation at 250 give 250.
  return change ? std::max(change->changed_at, term.created_at) : term.created_at;
}

// Tries the process that named a session last time, and walks the whole process tree only when
// that fails. The outcome is stored either way, so a miss also holds back the next walk.
asio::awaitable<std::optional<std::string>> claude_process_session(std::shared_ptr<HostContext> host,
                                                                  std::string term) {
  std::filesystem::path claude;
  {
    std::lock_guard lock(host->data_paths.mutex);
    claude = host->data_paths.value.claude;
  }
  // Copied, so that the mutex is free during the awaits below.
  std::optional<ClaudeProcess> cached;
  {
    std::lock_guard lock(host->terminals.mutex);
    if (TerminalRecord* record = host->terminals.value.find(term)) cached = record->claude.process;
  }
  auto now = std::chrono::steady_clock::now();
  // If the remembered process no longer names a session, control goes on to a full walk at once;
  // the pause applies only to earlier misses. After a miss at 10 s, calls return none until 15 s.
  if (cached && cached->found) {
    auto read = [claude, pid = cached->pid] { return history::claude_session_of_process(claude, pid); };
    if (auto session = co_await base::run_blocking(std::move(read))) co_return session;
  } else if (cached && (now < cached->checked_at || now - cached->checked_at < kClaudeWalkPause)) {
    co_return std::nullopt;
  }
  // The pane processes first, then each one's descendants depth first.
  std::vector<std::uint32_t> pids = co_await tmux::pane_pids(*host->sessions, term);
  // Taken before the loop because child_pids adds to the same vector; testing the growing size
  // would walk the descendants again as if they were panes.
  std::size_t panes = pids.size();
  for (std::size_t i = 0; i < panes; ++i) co_await tmux::child_pids(pids[i], pids);
  // The walk hands the pid back rather than writing into this frame, which
  // is gone when the request is dropped while the pool still walks.
  auto walk = [claude, pids] {
    std::uint32_t found = 0;
    auto session = session_of_first(claude, pids, found);
    return std::make_pair(std::move(session), found);
  };
  auto walked = co_await base::run_blocking(std::move(walk));
  std::optional<std::string> session = std::move(walked.first);
  std::uint32_t pid = walked.second;
  {
    // The check time is taken after the walk, so a slow walk does not use up its own pause.
    std::lock_guard lock(host->terminals.mutex);
    host->terminals.value.of(term).claude.process =
        ClaudeProcess{.found = session.has_value(), .pid = pid, .checked_at = std::chrono::steady_clock::now()};
  }
  co_return session;
}

namespace {

// Codex run under the daemon's live server names its thread there.
asio::awaitable<void> confirm_codex(std::shared_ptr<HostContext> host, std::string term, LiveConversation& out) {
  // Without a live server the stored session stays, unconfirmed. With one, `managed` is set even
  // if no thread is found.
  auto socket = codex_live_socket(*host, term);
  if (!socket) co_return;
  out.managed = true;
  if (auto thread = co_await live_codex_thread(host, *socket, term, out.cwd, out.since)) {
    out.session = std::move(*thread);
    out.confirmed = true;
  }
}

// Claude Code's process names its session; else its hooks' last report
// bears the stored one out.
asio::awaitable<void> confirm_claude(std::shared_ptr<HostContext> host, std::string term, LiveConversation& out) {
  // Writes `out` only when a process names a session; otherwise the stored session must equal the
  // hooks' last report. Two empty sessions do not count as a match.
  if (auto session = co_await claude_process_session(host, term)) {
    out.session = std::move(*session);
    out.confirmed = true;
    co_return;
  }
  std::lock_guard lock(host->terminals.mutex);
  const TerminalRecord* held = host->terminals.value.find(term);
  out.confirmed = held && held->agent.agent == ReportingAgent::claude && !held->agent.session.empty() &&
                  held->agent.session == out.session;
}

asio::awaitable<void> confirm_opencode(std::shared_ptr<HostContext> host, std::string term, LiveConversation& out) {
  // Without a report the stored session stays and `confirmed` remains false.
  if (auto reported = opencode_session(*host, term)) {
    out.session = std::move(*reported);
    out.confirmed = true;
  }
  co_return;
}

// How each agent's conversation in a terminal is made sure of.
struct SessionSource {
  // The session the agent reported for a terminal, which outranks the
  // stored one; none where it reports none.
  std::optional<std::string> (*reported)(HostContext& host, std::string_view term) = nullptr;
  // Called without a null test, so each agent needs one. `out` refers into the awaiting caller's
  // frame, so this must be awaited there and not detached.
  asio::awaitable<void> (*confirm)(std::shared_ptr<HostContext> host, std::string term, LiveConversation& out);
};

// In the order of AgentKind.
const std::array<SessionSource, 3> kSessionSources{{
    {.confirm = &confirm_codex},
    {.confirm = &confirm_claude},
    {.reported = &opencode_session, .confirm = &confirm_opencode},
}};

}  // namespace

// Gathers the terminal's own data and its neighbours' before the agent is asked. Failing to list
// terminals, or a closed one, is an error; a terminal without a running agent is a success holding
// nothing.
asio::awaitable<Result<std::optional<LiveConversation>>> current_conversation(std::shared_ptr<HostContext> host,
                                                                              std::string term) {
  auto live = co_await live_terminals(*host->sessions);
  if (!live) co_return to_error(live.error());
  note_running_agents(*host, live->panes);
  // Copied out because the lock must be released before `source.reported` runs below: it locks the
  // same mutex itself.
  std::map<std::string, AgentChange, std::less<>> changes;
  {
    std::lock_guard lock(host->terminals.mutex);
    for (const auto& [id, held] : host->terminals.value.by_id)
      if (held.running) changes.emplace(id, *held.running);
  }
  auto change_of = [&](const std::string& id) -> std::optional<AgentChange> {
    auto found = changes.find(id);
    if (found == changes.end()) return std::nullopt;
    return found->second;
  };
  auto record = std::find_if(live->terms.begin(), live->terms.end(), [&](const Term& t) { return t.id == term; });
  if (record == live->terms.end()) co_return fail("the terminal was closed");
  // A terminal without a live pane keeps the defaults here, and the folder then comes from its
  // record.
  LivePane pane;
  if (auto found = live->panes.find(term); found != live->panes.end()) pane = found->second;
  std::optional<AgentKind> agent = running_agent(*host, *record, pane);
  if (!agent) co_return std::optional<LiveConversation>();
  const AgentDriver& driver = agent_drivers_of(*host).of(*agent);
  // Indexed by the enum's value, so a new agent kind needs its entry at the same position in the
  // table.
  const SessionSource& source = kSessionSources[static_cast<std::size_t>(*agent)];
  LiveConversation out;
  out.agent = *agent;
  out.cwd = !pane.live_cwd.empty() ? pane.live_cwd : record->cwd;
  for (const Term& other : live->terms) {
    if (other.id == term) continue;
    std::optional<AgentChange> change = change_of(other.id);
    // A terminal whose agent change was never noted is skipped, as its agent is not known here.
    if (!change || change->kind != agent) continue;
    auto other_pane = live->panes.find(other.id);
    // Only the other pane's live folder is compared; its recorded folder is not used as a
    // substitute.
    if (other_pane == live->panes.end() || other_pane->second.live_cwd != out.cwd) continue;
    OtherConversation seen{.session = recorded_session(driver, other),
                           .topic = history::topic_from_title(*agent, other_pane->second.title),
                           .since = conversation_since(change, other)};
    if (source.reported) {
      if (auto reported = source.reported(*host, other.id)) seen.session = std::move(*reported);
    }
    out.others.push_back(std::move(seen));
  }
  out.session = recorded_session(driver, *record);
  out.since = conversation_since(change_of(term), *record);
  out.topic = history::topic_from_title(*agent, pane.title);
  // Comes last because the lookups read what was filled in above: Codex's uses the folder and
  // start time, Claude Code's compares the stored session.
  co_await source.confirm(host, term, out);
  co_return std::optional<LiveConversation>(std::move(out));
}

history::ConversationHint conversation_hint(const LiveConversation& live) {
  history::ConversationHint hint;
  hint.cwd = live.cwd;
  hint.session = live.session;
  hint.title = live.topic;
  for (const OtherConversation& other : live.others) hint.others.push_back({.id = other.session, .title = other.topic});
  hint.since = live.since;
  // Tells the readers whether the session came from, or was borne out by, the agent itself.
  hint.session_current = live.confirmed;
  hint.agent = live.agent;
  return hint;
}

}  // namespace corvanel::daemon
