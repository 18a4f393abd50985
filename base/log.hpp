#pragma once
// The programs' diagnostics: plain lines on standard error, which the
// service manager or the background start sends to logs/corvaneld.log.

#include <string_view>

namespace corvanel::base {

// Writes the line and a new line in one write, so lines from different
// threads never interleave.
void log_line(std::string_view line);

}  // namespace corvanel::base
