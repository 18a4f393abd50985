#include "cli/output.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/write_all.hpp"
#include "base/system_error.hpp"

namespace corvanel::cli {
namespace {

Result<void> write_all(int fd, std::string_view text) {
  int code = base::write_all(fd, text);
  if (code == EIO) return fail("the other side stopped reading");
  if (code != 0) return base::system_error(code);
  return {};
}

}  // namespace

Result<void> write_stdout(std::string_view text) { return write_all(STDOUT_FILENO, text); }

void write_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }


}  // namespace corvanel::cli
