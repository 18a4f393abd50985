#include "daemon/agents/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_error.hpp"

namespace corvanel::daemon {

OpenedFile open_regular_file(const std::filesystem::path& path, bool refuse_links) {
  OpenedFile opened;
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (refuse_links ? O_NOFOLLOW : 0);
  opened.fd.reset(::open(path.c_str(), flags));
  if (!opened.fd.is_open()) {
    opened.code = errno;
    opened.failure = opened.code == ENOENT ? OpenFailure::missing
                     : refuse_links && opened.code == ELOOP ? OpenFailure::link
                                                             : OpenFailure::unreadable;
    return opened;
  }
  struct stat info{};
  if (::fstat(opened.fd.get(), &info) != 0) {
    opened.code = errno;
    opened.failure = OpenFailure::unreadable;
  } else if (!S_ISREG(info.st_mode)) {
    opened.failure = OpenFailure::not_regular;
  } else {
    opened.size = info.st_size;
  }
  if (opened.failure != OpenFailure::none) opened.fd.reset();
  return opened;
}

Result<std::string> read_up_to(int fd, std::size_t limit) {
  std::string bytes;
  char buffer[16384];
  while (bytes.size() < limit) {
    std::size_t want = std::min(sizeof buffer, limit - bytes.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::system_error(errno);
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

Result<std::string> read_file_tail(const std::filesystem::path& path, std::size_t limit) {
  OpenedFile opened = open_regular_file(path, false);
  switch (opened.failure) {
    case OpenFailure::none:
      break;
    case OpenFailure::not_regular:
      return fail(path.string() + " is not a regular file");
    default:
      return base::file_error(path, opened.code);
  }
  auto size = static_cast<std::size_t>(opened.size);
  if (size > limit && ::lseek(opened.fd.get(), static_cast<off_t>(size - limit), SEEK_SET) < 0) {
    return base::file_error(path, errno);
  }
  return read_up_to(opened.fd.get(), limit);
}

}  // namespace corvanel::daemon
