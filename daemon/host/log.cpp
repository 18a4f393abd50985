/*
 * Appends the newline first so that text and line end go out together, resumes after a short or
 * interrupted write, and gives up silently on failure.
 */
#include "daemon/host/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace corvanel::daemon {

void log_line(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out.push_back('\n');
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace corvanel::daemon
