#include "desktop/src/main/app_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace corvanel::desktop {

Result<std::filesystem::path> app_folder() {
  if (const char* home = std::getenv("CORVANEL_HOME")) return std::filesystem::path(home) / "app";
  std::filesystem::path data;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    data = xdg;
  } else if (const char* user = std::getenv("HOME"); user != nullptr && *user != '\0') {
    data = std::filesystem::path(user) / ".local" / "share";
  } else {
    return fail("the app's folder could not be found: no home folder");
  }
  return data / "com.corvanel.linux";
}

Result<void> make_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(folder.string() + ": " + error.message());
  if (::chmod(folder.c_str(), 0700) != 0)
    return fail(folder.string() + ": " + std::error_code(errno, std::generic_category()).message());
  return {};
}

}  // namespace corvanel::desktop
