#pragma once
// The desktop application's own folder, for windows.json, windows.last.json,
// machines.json and prefs.json: <CORVANEL_HOME>/app when that variable is
// set (even empty), else the per-user data folder joined with the
// application's identifier.

#include <filesystem>

#include "core/result.hpp"

namespace corvanel::desktop {

Result<std::filesystem::path> app_folder();

}  // namespace corvanel::desktop
