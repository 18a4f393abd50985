/*
 * Builds the terminal rows, publishes them, and picks the state changes worth announcing. A
 * listing for the daemon itself first does upkeep on the agents, while one for a viewer just
 * reads. The rows learn which agent runs in a pane through a callback into running_agent.
 */
#include "daemon/requests/terminal_list.hpp"

#include <utility>

#include "daemon/requests/agent_memory.hpp"
#include "daemon/requests/agent_upkeep.hpp"
#include "daemon/serving/events.hpp"

namespace corvanel::daemon {

namespace {

// Drops the folders of a path: "/usr/bin/codex" is looked up as "codex".
std::optional<AgentKind> agent_of_command(std::string_view command) {
  if (std::size_t slash = command.rfind('/'); slash != std::string_view::npos) command.remove_prefix(slash + 1);
  return agent_from_key(command);
}

// The topic an agent shows in its pane title; read by each agent's
// integration once it exists.
std::string title_topic(AgentKind, const std::string&) { return {}; }

}  // namespace

std::optional<AgentKind> running_agent(HostContext& host, const Term& term, const LivePane& pane) {
  if (!pane_is_live(pane) || term.agent == "login") return std::nullopt;
  if (!command_started(*host.sessions, term.id)) return std::nullopt;
  // The surest source comes first: the agent the terminal was made for, then the one that reported
  // from it, then the name of the pane's program, which finds an agent started by hand in a shell.
  if (auto kind = agent_from_key(term.agent)) return kind;
  {
    std::lock_guard lock(host.terminals.mutex);
    if (const TerminalRecord* record = host.terminals.value.find(term.id)) {
      if (auto kind = agent_from_key(record->reporter)) return kind;
    }
  }
  return agent_of_command(pane.command);
}

boost::asio::awaitable<SessionResult<std::vector<TermRow>>> list_terminals(HostContext& host,
                                                                           bool viewer) {
  auto live = co_await live_terminals(*host.sessions);
  if (!live) co_return live.error();
  std::set<std::string> stale_working;
  if (!viewer) {
    forget_unlisted_terminals(host);
    bool restarted = co_await restart_updated_codex(host, *live);
    // A restart replaces panes, so the earlier reading no longer holds.
    if (restarted) {
      live = co_await live_terminals(*host.sessions);
      if (!live) co_return live.error();
    }
    stale_working = co_await refresh_agent_states(host, *live);
  }
  PaneReader reader{
      .running_agent = [&host](const Term& term, const LivePane& pane) { return running_agent(host, term, pane); },
      .topic = title_topic,
  };
  co_return build_term_rows(*live, *host.statuses, stale_working, reader);
}

boost::asio::awaitable<bool> refresh_attention(HostContext& host) {
  // Taken before the listing is awaited, so the number tells when this build began, not when it
  // finished.
  std::uint64_t build = host.terms_feed.start_build();
  auto rows = co_await list_terminals(host, false);
  if (!rows) co_return false;
  publish_terms(host, term_rows_value(*rows), build);
  co_return true;
}

std::vector<AttentionEntry> take_new_since_last(TerminalRecords& records, const std::vector<AttentionEntry>& entries) {
  std::vector<AttentionEntry> fresh;
  // The first call has nothing to compare with: it records the states and returns nothing, so old
  // states are not announced as news.
  if (records.announced_baseline) {
    for (const AttentionEntry& entry : entries) {
      const TerminalRecord* record = records.find(entry.key);
      // A terminal without an earlier state is news just when it needs help; one first seen as
      // done stays quiet.
      if (record == nullptr || !record->announced) {
        if (entry.state == "error" || entry.state == "blocked") fresh.push_back(entry);
        continue;
      }
      const AnnouncedState& before = *record->announced;
      // Working then exited is announced, done then exited is not. Done twice with the same stamp
      // is one event; a new stamp makes it a second one.
      if (entry.state == "exited") {
        if (before.state == "working" || before.state == "blocked") fresh.push_back(entry);
      } else if (entry.state == "done" || entry.state == "error" || entry.state == "blocked") {
        if (before.state != entry.state || before.updated_at != entry.stamp) fresh.push_back(entry);
      }
    }
  }
  // Cleared for all first, so a terminal missing from the entries counts as new if it comes back.
  for (auto& [id, record] : records.by_id) record.announced.reset();
  for (const AttentionEntry& entry : entries) records.of(entry.key).announced = AnnouncedState{entry.state, entry.stamp};
  records.announced_baseline = true;
  return fresh;
}

}  // namespace corvanel::daemon
