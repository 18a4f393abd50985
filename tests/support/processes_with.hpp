#pragma once
// The processes whose environment holds `entry` exactly ("NAME=value"):
// what a test leaves running under a home or a folder of its own.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvanel::testing {

inline std::vector<pid_t> processes_with(const std::string& entry) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* item = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(item->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == ::getpid()) continue;
    std::ifstream in(std::string("/proc/") + item->d_name + "/environ", std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    const std::string environ = read.str();
    std::size_t at = 0;
    for (std::size_t next; (next = environ.find('\0', at)) != std::string::npos; at = next + 1) {
      if (environ.compare(at, next - at, entry) == 0) {
        found.push_back(static_cast<pid_t>(pid));
        break;
      }
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace corvanel::testing
