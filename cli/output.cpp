#include "cli/output.hpp"

#include <unistd.h>

#include <cerrno>

#include "daemon/host/system_error.hpp"

namespace corvanel::cli {
namespace {

Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return daemon::system_error(errno);
    if (n == 0) return fail("the other side stopped reading");
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<void> write_stdout(std::string_view text) { return write_all(STDOUT_FILENO, text); }

void write_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

}  // namespace corvanel::cli
