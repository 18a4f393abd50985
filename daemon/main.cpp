// corvaneld: the daemon's entry point.
#include <string>
#include <vector>

#include "daemon/host/command_line.hpp"

int main(int argc, char** argv) { return corvanel::daemon::corvaneld_main(std::vector<std::string>(argv + 1, argv + argc)); }
