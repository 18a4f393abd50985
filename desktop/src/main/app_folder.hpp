#pragma once
// The desktop application's own folder, for windows.json, windows.last.json,
// machines.json and prefs.json: <CORVANEL_HOME>/app when that variable is
// set (even empty), else the per-user data folder joined with the
// application's identifier.

#include <filesystem>

#include "core/result.hpp"

namespace corvanel::desktop {

Result<std::filesystem::path> app_folder();

// Creates the folder when missing and leaves it to its owner alone (0700),
// whatever the umask, which stays as it is for the programs started from here.
Result<void> make_private_folder(const std::filesystem::path& folder);

}  // namespace corvanel::desktop
