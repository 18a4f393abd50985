#pragma once
// The processes below a terminal's pane and how they are signalled. A
// process is held through a pidfd from before its first signal, so a later
// signal never reaches another process that took over its id.

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"

namespace corvanel::daemon {

struct TreeProcess {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
};

// Every descendant of `pid` through pgrep -P, depth first, each process
// before its own descendants; `pid` itself is not in the list.
boost::asio::awaitable<std::vector<TreeProcess>> descendants(std::uint32_t pid);

// A process opened by id, checked to still be the child of the parent it
// was listed under.
class HeldProcess {
 public:
  static std::optional<HeldProcess> open(const TreeProcess& process);

  // True when the signal was delivered; false once the process has ended.
  bool signal(int number) const;
  std::uint32_t pid() const { return pid_; }

 private:
  HeldProcess(int fd, std::uint32_t pid) : fd_(fd), pid_(pid) {}

  base::UniqueFd fd_;
  std::uint32_t pid_ = 0;
};

// The parent process id from /proc/<pid>/stat; nothing when it is gone.
std::optional<std::uint32_t> parent_of(std::uint32_t pid);

// The foreground process group of the terminal `pid` runs on (its leader's
// id); nothing when it is gone or has no terminal.
std::optional<std::uint32_t> foreground_group_of(std::uint32_t pid);

// The NUL-separated command line from /proc/<pid>/cmdline; empty when gone.
std::string command_line_of(std::uint32_t pid);

// True once the process is gone or has exited and waits to be reaped.
bool process_ended(std::uint32_t pid);

}  // namespace corvanel::daemon
