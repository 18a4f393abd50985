#pragma once
// `corvanel claude-statusline`: whether every settings file Claude Code
// would load leaves the status line to the daemon (status 0) or not
// (status 1). It reads the user's settings, those of each project folder
// from the working folder up to "/", and the machine's managed settings,
// and treats anything it cannot read as a no.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include <boost/json/fwd.hpp>

#include "core/result.hpp"

namespace corvanel::cli {

// A settings file is read up to this size; a larger one fails unread.
inline constexpr std::size_t kSettingsFileLimit = 2097152;

enum class SettingsCheck { passes, fails, error };

// Where the check looks; status_line_check fills it from the process.
struct SettingsPlaces {
  std::filesystem::path working_folder;
  std::filesystem::path config_folder;
  std::filesystem::path managed = "/etc/claude-code";
};

// The file's own metadata (links not followed); nothing when it does not exist.
Result<std::optional<struct stat>> metadata_if_present(const std::filesystem::path& path);

// True when the value is no object or each member is absent or exactly false.
bool keys_absent_or_false(const std::vector<std::string_view>& names, const boost::json::value& value);

SettingsCheck check_claude_settings_file(const std::filesystem::path& file);

// A Claude Code folder: settings.json, then settings.local.json.
SettingsCheck read_settings_pair(const std::filesystem::path& folder);

bool status_line_check_in(const SettingsPlaces& places);

// From the working folder, HOME and CLAUDE_CONFIG_DIR.
bool status_line_check();

}  // namespace corvanel::cli
