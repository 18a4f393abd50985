#include "daemon/agent_io/term_rows.hpp"

#include <algorithm>

namespace corvanel::daemon {

bool pane_is_live(const LivePane& pane) { return pane.running && !pane.dead; }

std::vector<TermRow> build_term_rows(const LiveTerminals& live, TerminalTable& statuses,
                                     const std::set<std::string>& stale_working, const PaneReader& reader) {
  std::vector<TermRow> rows;
  rows.reserve(live.terms.size());
  for (const Term& term : live.terms) {
    TermRow row{.term = term};
    if (auto pane = live.panes.find(term.id); pane != live.panes.end()) row.pane = pane->second;
    row.status = terminal_status(statuses, term.id);
    if (stale_working.contains(term.id) && row.status.state == AgentState::working) {
      set_terminal_status(statuses, term.id, TermStatus{}, false);
      row.status = terminal_status(statuses, term.id);
    }
    bool live_pane = pane_is_live(row.pane);
    if (!live_pane) {
      row.status = TermStatus{};
      if (row.pane.dead && row.pane.exit_status != 0) row.status.state = AgentState::error;
      row.status.updated_at = term.created_at;
    }
    std::optional<AgentKind> agent = reader.running_agent(term, row.pane);
    if (agent) {
      row.topic = reader.topic(*agent, row.pane.title);
      row.chat = agent_key(*agent);
    } else if (!live_pane) {
      row.topic = term.last_topic;
    }
    rows.push_back(std::move(row));
  }
  sort_by_attention(rows);
  return rows;
}

void sort_by_attention(std::vector<TermRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const TermRow& a, const TermRow& b) {
    int rank_a = records::attention_rank(a.status.state);
    int rank_b = records::attention_rank(b.status.state);
    if (rank_a != rank_b) return rank_a > rank_b;
    return a.term.created_at > b.term.created_at;
  });
}

boost::json::object term_value(const Term& term) {
  boost::json::object out;
  out["id"] = term.id;
  out["name"] = term.name;
  out["cwd"] = term.cwd;
  out["agent"] = term.agent;
  out["createdAt"] = term.created_at;
  if (!term.agent_session.empty()) out["agentSession"] = term.agent_session;
  if (!term.last_session.empty()) out["lastSession"] = term.last_session;
  if (!term.last_topic.empty()) out["lastTopic"] = term.last_topic;
  if (term.marked) out["marked"] = true;
  return out;
}

boost::json::object term_row_value(const TermRow& row) {
  boost::json::object out = term_value(row.term);
  out["running"] = row.pane.running;
  out["dead"] = row.pane.dead;
  out["exitStatus"] = row.pane.exit_status;
  out["liveCwd"] = row.pane.live_cwd;
  out["command"] = row.pane.command;
  out["status"] = status_json(row.status);
  if (!row.chat.empty()) out["chat"] = row.chat;
  if (!row.topic.empty()) out["topic"] = row.topic;
  if (!row.preview.empty()) out["preview"] = row.preview;
  return out;
}

boost::json::array term_rows_value(const std::vector<TermRow>& rows) {
  boost::json::array out;
  out.reserve(rows.size());
  for (const TermRow& row : rows) out.emplace_back(term_row_value(row));
  return out;
}

}  // namespace corvanel::daemon
