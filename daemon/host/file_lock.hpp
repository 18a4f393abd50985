#pragma once
// Advisory locks (flock) on lock files in the home folder. The daemon, the
// command-line tool and the desktop application all change devices.json and
// pairing.json; holding the device-files lock around every read-modify-write
// keeps one program's change from overwriting another's. flock conflicts
// between separate opens, so it orders threads of one process as well.

#include <filesystem>
#include <optional>
#include <utility>

#include "base/unique_fd.hpp"
#include "core/result.hpp"
#include "daemon/host/paths.hpp"

namespace corvanel::daemon {

class FileLock {
 public:
  // Waits until the lock on the file (created 0600 when missing) is ours.
  static Result<FileLock> acquire(const std::filesystem::path& path);
  // Takes the lock only when nobody holds it; nothing when somebody does.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);

 private:
  explicit FileLock(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::UniqueFd fd_;  // closing the last descriptor releases the lock
};

// The lock over devices.json and pairing.json together, so that a pairing
// claim can use up the offer and add its device as one change.
Result<FileLock> lock_device_files(const HomePaths& paths);

}  // namespace corvanel::daemon
