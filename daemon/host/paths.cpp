/*
 * Works out the home folder and tmux server name from the environment, creates the folders, and
 * expands a leading tilde. resolve_paths only computes names; the folders come into being in
 * ensure_home_folders.
 */
#include "daemon/host/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/system_error.hpp"
#include "core/utf8.hpp"

namespace corvanel::daemon {
namespace {

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

Result<void> make_private_folder(const std::filesystem::path& folder) {
  std::error_code code;
  std::filesystem::create_directories(folder, code);
  if (code) return base::file_error(folder, code);
  // Folder creation leaves an existing folder's mode alone and gives a new one what the umask
  // allows, so the mode is set explicitly. Missing parents made on the way are not changed.
  if (::chmod(folder.c_str(), 0700) != 0) return base::file_error(folder, errno);
  return {};
}

}  // namespace

std::filesystem::path user_home() {
  if (const char* home = non_empty_env("HOME")) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit. The entry found points into this buffer, so pw_dir
  // has to become a path of its own before the function returns.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  return {};
}

HomePaths resolve_paths() {
  HomePaths paths;
  if (const char* home = non_empty_env("CORVANEL_HOME")) {
    paths.home = home;
  } else {
    paths.home = user_home() / ".corvanel";
  }
  const char* socket = std::getenv("CORVANEL_TMUX_SOCKET");
  paths.tmux_socket = socket != nullptr && utf8::is_valid(socket) ? socket : "corvanel";
  return paths;
}

Result<void> ensure_home_folders(const HomePaths& paths) {
  // The empty name stands for the home folder itself and comes first, so home is already private
  // when the others are made inside it.
  for (const char* sub : {"", "keys", "hooks", "logs"}) {
    auto made = make_private_folder(*sub ? paths.home / sub : paths.home);
    if (!made) return made;
  }
  return {};
}

std::filesystem::path log_file_path(const HomePaths& paths) { return paths.home / "logs" / "corvaneld.log"; }

std::string expand_tilde(std::string_view folder, std::string_view home) {
  if (folder.empty() || folder == "~") return std::string(home);
  if (folder.starts_with("~/")) return std::string(home) + std::string(folder.substr(1));
  return std::string(folder);
}

}  // namespace corvanel::daemon
