#include "daemon/agent_io/terminal_list.hpp"

#include <algorithm>
#include <utility>

#include "core/utf8.hpp"
#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/agent_io/agent_intake.hpp"
#include "daemon/agent_io/agent_memory.hpp"
#include "daemon/agent_io/agent_upkeep.hpp"
#include "daemon/agent_io/chat_preview.hpp"
#include "daemon/agent_io/codex/update.hpp"
#include "daemon/agent_io/input_notes.hpp"
#include "daemon/agent_io/questions.hpp"
#include "daemon/history/record_files.hpp"
#include "daemon/history/screen_readers.hpp"
#include "daemon/push/push.hpp"
#include "daemon/serving/events.hpp"

namespace corvanel::daemon {

namespace {

std::string attention_state(const TermRow& row) {
  if (!pane_is_live(row.pane)) return "exited";
  return std::string(state_name(row.status.state));
}

PushEvent push_event_of(const Sessions& registry, const TermRow& row) {
  PushEvent event{.term = row.term.id, .name = row.term.name, .message = row.status.msg};
  const std::string& agent = !row.chat.empty() ? row.chat : row.term.agent;
  if (agent != "shell") event.agent_name = registry.display_name(agent);
  event.blocked = row.status.state == AgentState::blocked;
  event.error = row.status.state == AgentState::error;
  event.stopped = !pane_is_live(row.pane);
  const std::string& message = row.status.msg;
  // Only a prompt a phone can answer from its short text.
  bool answerable = event.blocked && row.status.approval && !utf8::trim(message).empty() &&
                    utf8::utf16_length(message) <= 300;
  if (answerable) event.ask = row.status.updated_at;
  return event;
}

// Each permission prompt with keys carries the id of the ask its screen
// shows, so a phone's answer can be matched to it; a prompt that changed
// since the row was read carries none.
boost::asio::awaitable<void> mark_permission_prompts(HostContext& host, std::vector<TermRow>& rows) {
  std::shared_ptr<HostContext> shared = host.shared_from_this();
  for (TermRow& row : rows) {
    if (row.status.kind != "permission" || !row.status.keys) continue;
    std::optional<AgentKind> agent = running_agent(host, row.term, row.pane);
    auto ask = co_await read_pending_ask(shared, row.term.id, row.status, agent);
    std::optional<std::string> id = ask ? question_id(*ask) : std::nullopt;
    if (auto recorded = record_status_answer(host.terminals, row.term.id, row.status, id)) {
      row.status = std::move(*recorded);
    } else {
      row.status.approval.reset();
    }
  }
}

}  // namespace

boost::asio::awaitable<SessionResult<std::vector<TermRow>>> list_terminals(HostContext& host,
                                                                           bool viewer) {
  auto live = co_await live_terminals(*host.sessions);
  if (!live) co_return live.error();
  std::set<std::string> stale_working;
  if (!viewer) {
    forget_unlisted_terminals(host);
    bool restarted = co_await restart_updated_codex(host, *live);
    if (restarted) {
      live = co_await live_terminals(*host.sessions);
      if (!live) co_return live.error();
    }
    note_running_agents(host, live->panes);
    stale_working = co_await refresh_agent_states(host, *live);
  }
  PaneReader reader{
      .running_agent = [&host](const Term& term, const LivePane& pane) { return running_agent(host, term, pane); },
      .topic = [](AgentKind agent, const std::string& title) { return history::topic_from_title(agent, title); },
  };
  std::vector<TermRow> rows = build_term_rows(*live, host.terminals, stale_working, reader);
  if (!stale_working.empty()) {
    // Made idle above: nothing left to confirm from their screens.
    std::lock_guard lock(host.terminals.mutex);
    for (const std::string& id : stale_working) {
      if (TerminalRecord* record = host.terminals.value.find(id)) record->screen_check = false;
    }
  }
  if (!viewer) co_await mark_permission_prompts(host, rows);
  co_await fill_chat_previews(host, rows);
  co_return rows;
}

boost::asio::awaitable<bool> refresh_attention(HostContext& host) {
  std::uint64_t build = host.terms_feed.start_build();
  auto rows = co_await list_terminals(host, false);
  if (!rows) co_return false;
  co_await check_attention(host, std::move(*rows), build);
  co_return true;
}

boost::asio::awaitable<void> publish_wanted_lists(std::shared_ptr<HostContext> host) {
  for (;;) {
    co_await host->list_wanted.notified();
    co_await refresh_attention(*host);
  }
}

boost::asio::awaitable<void> check_attention(HostContext& host, std::vector<TermRow> rows, std::uint64_t build) {
  std::vector<PushEvent> news;
  const std::shared_ptr<PushState>* push = host.push_state.get();
  if (push != nullptr) {
    std::vector<AttentionEntry> entries;
    entries.reserve(rows.size());
    for (const TermRow& row : rows) entries.push_back({row.term.id, attention_state(row), row.status.updated_at});
    std::vector<AttentionEntry> fresh;
    {
      std::lock_guard lock(host.terminals.mutex);
      fresh = take_new_since_last(host.terminals.value, entries);
    }
    for (const AttentionEntry& entry : fresh) {
      auto row = std::find_if(rows.begin(), rows.end(), [&](const TermRow& r) { return r.term.id == entry.key; });
      if (row != rows.end()) news.push_back(push_event_of(*host.sessions, *row));
    }
  }
  // The list goes out before the notifications, which wait for devices.json.
  publish_terms(host, term_rows_value(rows), build);
  for (PushEvent& event : news) co_await push_compose(**push, std::move(event));
}

std::vector<AttentionEntry> take_new_since_last(TerminalRecords& records, const std::vector<AttentionEntry>& entries) {
  std::vector<AttentionEntry> fresh;
  if (records.announced_baseline) {
    for (const AttentionEntry& entry : entries) {
      const TerminalRecord* record = records.find(entry.key);
      if (record == nullptr || !record->announced) {
        if (entry.state == "error" || entry.state == "blocked") fresh.push_back(entry);
        continue;
      }
      const AnnouncedState& before = *record->announced;
      if (entry.state == "exited") {
        if (before.state == "working" || before.state == "blocked") fresh.push_back(entry);
      } else if (entry.state == "done" || entry.state == "error" || entry.state == "blocked") {
        if (before.state != entry.state || before.updated_at != entry.stamp) fresh.push_back(entry);
      }
    }
  }
  for (auto& [id, record] : records.by_id) record.announced.reset();
  for (const AttentionEntry& entry : entries) records.of(entry.key).announced = AnnouncedState{entry.state, entry.stamp};
  records.announced_baseline = true;
  return fresh;
}

}  // namespace corvanel::daemon
