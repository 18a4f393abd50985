#pragma once
// Where the daemon keeps its files: the home folder and the name of its
// private tmux server, found once from the environment and handed to every
// reader and writer of home files. The tool and the desktop use the same.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvanel::daemon {

struct HomePaths {
  std::filesystem::path home;
  std::string tmux_socket;

  std::filesystem::path file(std::string_view name) const { return home / name; }
};

// The user's home folder: HOME when set and not empty, else the user
// database's entry; empty when neither gives one.
std::filesystem::path user_home();

// CORVANEL_HOME (an empty value counts as unset), else ~/.corvanel; the tmux
// server name from CORVANEL_TMUX_SOCKET when it is valid UTF-8, else "corvanel".
HomePaths resolve_paths();

// Creates the home folder and its keys, hooks and logs folders, and sets each
// to 0700 (also when it existed). The first failure is returned at once.
Result<void> ensure_home_folders(const HomePaths& paths);

std::filesystem::path log_file_path(const HomePaths& paths);

// "~" and "" give the home text, "~/rest" the home text followed by "/rest";
// anything else (a "~user" form included) comes back unchanged.
std::string expand_tilde(std::string_view folder, std::string_view home);

}  // namespace corvanel::daemon
