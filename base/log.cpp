#include "base/log.hpp"

#include <unistd.h>

#include <string>

#include "base/write_all.hpp"

namespace corvanel::base {

void log_line(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out.push_back('\n');
  (void)write_all(STDERR_FILENO, out);
}

}  // namespace corvanel::base
