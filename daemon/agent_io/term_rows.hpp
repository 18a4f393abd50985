#pragma once
// The terminal list as devices see it: one row per saved terminal joined
// with its live pane and its agent's state, blocked terminals first and the
// newest first among equals; and the JSON form of rows and of a terminal.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "daemon/agents/status_map.hpp"
#include "daemon/context/terminal_record.hpp"
#include "daemon/terminals/lifecycle.hpp"

namespace corvanel::daemon {

struct TermRow {
  Term term;
  LivePane pane;
  TermStatus status;
  std::string topic;
  // "codex", "claude", "opencode" while one runs; empty otherwise.
  std::string chat;
  // The agent's last reply in its conversation, shortened; empty when the
  // conversation does not end with one.
  std::string preview;
};

// What the rows need to know of a terminal's pane: the agent running there
// and the topic its title shows.
struct PaneReader {
  std::function<std::optional<AgentKind>(const Term&, const LivePane&)> running_agent;
  std::function<std::string(AgentKind, const std::string& title)> topic;
};

// Running, and not dead.
bool pane_is_live(const LivePane& pane);

// The rows of a live join in attention order. A terminal in
// `stale_working` still stored as working is stored idle first. A pane
// that is not live shows idle (error after a failed exit) without touching
// what is stored.
std::vector<TermRow> build_term_rows(const LiveTerminals& live, TerminalTable& statuses,
                                     const std::set<std::string>& stale_working, const PaneReader& reader);

// Stable: attention rank of the state, higher first, then newer first.
void sort_by_attention(std::vector<TermRow>& rows);

boost::json::object term_value(const Term& term);
boost::json::object term_row_value(const TermRow& row);
boost::json::array term_rows_value(const std::vector<TermRow>& rows);

}  // namespace corvanel::daemon
