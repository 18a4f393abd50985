#pragma once
// Writing a whole text to a blocking descriptor, through interrupted and
// short writes.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace corvanel::base {

// 0 once every byte is written, else the errno of the failure (EIO for a
// write that took nothing).
inline int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace corvanel::base
