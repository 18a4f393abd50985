// corvanel-desktop: --version prints the program's version and exits;
// otherwise the app runs (desktop_app.hpp). SIGTERM saves the book and exits
// 0. After an update was put in place, the exit replaces this process with
// the new program (exec), started with the same arguments.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/log.hpp"
#include "desktop/src/main/build_settings.hpp"
#include "desktop/src/main/desktop_app.hpp"

namespace corvanel::desktop {
namespace {

// The program again, in place of this process; returns only when it cannot.
void restart(const std::filesystem::path& program, char** argv) {
  ::execv(program.c_str(), argv);
  base::log_line("the new version could not be started: " + program.string() + ": " + std::strerror(errno));
}

int run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::printf("corvanel-desktop %.*s\n", static_cast<int>(build::kVersion.size()), build::kVersion.data());
      return 0;
    }
  }
  int status = 0;
  std::optional<std::filesystem::path> restart_into;
  {
    DesktopApp app(read_options(argc, argv));
    status = app.run();
    restart_into = app.restart_into();
  }
  if (restart_into) restart(*restart_into, argv);
  return status;
}

}  // namespace
}  // namespace corvanel::desktop

int main(int argc, char** argv) { return corvanel::desktop::run(argc, argv); }
