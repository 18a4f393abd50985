// corvaneld: the daemon's entry point.
#include <cstdio>
#include <cstring>

#include "corvanel/version.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("corvaneld %s\n", corvanel::kVersion);
    return 0;
  }
  std::fprintf(stderr, "corvaneld: not yet able to run\n");
  return 1;
}
