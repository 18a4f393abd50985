// corvaneld: the daemon's entry point.
#include <memory>
#include <string>
#include <vector>

#include "daemon/host/command_line.hpp"
#include "daemon/requests/team_roles.hpp"
#include "daemon/serving/host_services.hpp"

int main(int argc, char** argv) {
  using namespace corvanel::daemon;
  auto serving = std::make_shared<ServingServices>();
  // Set before serving_host_services receives the shared object. Below, argv + 1 drops the program
  // name, so corvaneld_main gets arguments only.
  serving->team_op_allowed = team_op_allowed;
  return corvaneld_main(std::vector<std::string>(argv + 1, argv + argc), serving_host_services(serving));
}
