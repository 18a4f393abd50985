#pragma once
// The tool's own writes to standard output and standard error: whole texts,
// unbuffered, so that what a command printed is there even when the process
// ends at once afterwards.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvanel::cli {

// Writes the whole text to standard output; the system's text on failure.
Result<void> write_stdout(std::string_view text);
// Standard error is best effort: there is nowhere to report its failure.
void write_stderr(std::string_view text);

}  // namespace corvanel::cli
