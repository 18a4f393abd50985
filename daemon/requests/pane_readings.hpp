#pragma once
// Small readings of processes and screens shared by the control operations:
// whether a command line runs an agent or the daemon, the processes below a
// set of roots, and the lines of a captured screen worth reading.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvanel::daemon {

// A process of this name is one of the agents, by their drivers, or the daemon.
bool is_agent_program(std::string_view program);

// The first or second word, without its folder and any ".js" ends, is such
// a program.
bool command_is_agent(std::string_view command_line);

struct ProcessEntry {
  std::int32_t pid = 0;
  std::int32_t parent = 0;
};

// The roots and every process below them in the table.
std::set<std::int32_t> descendant_pids(const std::vector<std::int32_t>& roots, const std::vector<ProcessEntry>& table);

// The trimmed lines that are not empty and not tmux's "Pane is dead" notice.
std::vector<std::string> meaningful_lines(std::string_view text);

}  // namespace corvanel::daemon
