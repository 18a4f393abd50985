#pragma once
// Stopping the daemon that runs from a home folder before its start-at-login
// entry is replaced or removed. The daemon is the process that listens on
// attach.sock, as the kernel tells it; corvaneld.pid only confirms it, so a
// stale or tampered pid file never gets another process signalled.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/unique_fd.hpp"
#include "core/result.hpp"
#include "daemon/host/paths.hpp"

namespace corvanel::daemon {

// The number corvaneld.pid holds: trimmed, decimal, unsigned 32-bit, a
// leading '+' allowed; nothing for anything else.
std::optional<std::uint32_t> read_pid_file(const std::filesystem::path& path);

struct RunningDaemon {
  pid_t pid = 0;
  std::filesystem::path program;  // what /proc/<pid>/exe names
  base::UniqueFd pidfd;           // holds the process: its id cannot be reused meanwhile
};

// Blocking. Nothing when attach.sock does not answer; an error saying why
// when something answers that cannot be told to be this home's corvaneld:
// the listener's pid unknown or out of range, a program other than
// corvaneld, or a pid file that is damaged or names another process.
Result<std::optional<RunningDaemon>> find_running_daemon(const HomePaths& paths);

// Blocking. Sends SIGTERM to the running daemon and waits up to `limit` for
// it to end; gives the program it ran when one was signalled. A daemon that
// cannot be told apart is left running, with a line on standard error.
std::optional<std::filesystem::path> stop_running_daemon(const HomePaths& paths,
                                                         std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace corvanel::daemon
