#include "daemon/host/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_error.hpp"

namespace corvanel::daemon {

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.is_open()) return base::file_error(path, errno);
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return base::file_error(path, errno);
  }
  return FileLock(std::move(fd));
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.is_open()) return base::file_error(path, errno);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    return base::file_error(path, errno);
  }
  return std::optional<FileLock>(FileLock(std::move(fd)));
}

Result<FileLock> lock_device_files(const HomePaths& paths) {
  auto folders = ensure_home_folders(paths);
  if (!folders) return std::move(folders).error();
  return FileLock::acquire(paths.file("devices.lock"));
}

}  // namespace corvanel::daemon
