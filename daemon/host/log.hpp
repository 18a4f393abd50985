#pragma once
// The daemon's diagnostics: plain lines on standard error, which the service
// manager or the background start sends to logs/corvaneld.log.

#include <string_view>

namespace corvanel::daemon {

// Writes the line and a new line in one write, so lines from different
// threads never interleave.
void log_line(std::string_view line);

}  // namespace corvanel::daemon
