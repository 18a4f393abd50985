#pragma once
// One row of the terminal list as devices receive it: the terminal's
// record, its pane, its agent's status and its conversation; the JSON of
// rows and of a single terminal record; and the list's order (the agents
// that need the person first, then the newest terminals).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "daemon/agents/status_map.hpp"
#include "daemon/records/terms.hpp"

namespace corvanel::daemon {

struct TermRow {
  records::Term term;
  // The pane.
  bool running = false;
  bool dead = false;
  std::int32_t exit_status = 0;
  std::string live_cwd;
  std::string command;
  TermStatus status;
  // The conversation, when the list builder found one.
  std::optional<std::string> chat;
  std::string topic;
};

// The members of a terminal record, the unset ones left out.
boost::json::value term_value(const records::Term& term);

boost::json::value term_rows_value(const std::vector<TermRow>& rows);

// One step of the insertion sort: the last row moves left past every row
// that orders after it (lower attention, or equal attention and older).
void sort_rows_insert_tail(std::vector<TermRow>& rows);

}  // namespace corvanel::daemon
