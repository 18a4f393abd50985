#pragma once
// The tool's entry: picks the command from the argument words, prints the
// usage text and turns the command's outcome into the exit status (0 done,
// 1 "corvanel: " and the error, 2 usage).

#include <string>
#include <string_view>
#include <vector>

namespace corvanel::cli {

extern const std::string_view kUsage;

// The arguments after the program name; gives the process's exit status.
int run_cli(const std::vector<std::string>& args);

}  // namespace corvanel::cli
