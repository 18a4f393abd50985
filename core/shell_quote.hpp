#pragma once
// Quoting one word for a POSIX shell command line.

#include <string>
#include <string_view>

namespace corvanel {

// The text as one single-quoted shell word: 'text', each ' inside written as
// '\''. Any bytes pass through; the shell reads them back unchanged.
std::string shell_quote(std::string_view text);

}  // namespace corvanel
