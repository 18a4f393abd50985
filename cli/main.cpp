// corvanel: the command-line tool's entry point.
#include <string>
#include <vector>

#include "cli/dispatch.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return corvanel::cli::run_cli(args);
}
