#pragma once
// The computer's processes as one run of `ps` shows them: each process id
// with its command line and its parent's id.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace corvanel::daemon::workspace {

struct ProcessInfo {
  std::string command;
  std::uint32_t parent = 0;
  friend bool operator==(const ProcessInfo&, const ProcessInfo&) = default;
};

using ProcessTable = std::map<std::uint32_t, ProcessInfo>;

// The lines of "ps -axo pid=,ppid=,command="; unreadable lines are skipped.
ProcessTable parse_process_list(std::string_view output);

// Empty when `ps` (or `program`) cannot be run or fails.
boost::asio::awaitable<ProcessTable> list_processes(std::string program = "ps");

}  // namespace corvanel::daemon::workspace
