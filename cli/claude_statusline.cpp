/*
 * Answers whether the Claude settings in reach leave the status line unset and do not restrict
 * hooks. status_line_check finds the folders from the process and its environment, and
 * status_line_check_in goes through them: the config folder, `.claude` in the working folder and
 * each folder above it, then the managed settings. A missing file or folder passes. The first
 * place that fails, or cannot be read or parsed, ends the walk with false.
 */
#include "cli/claude_statusline.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "daemon/agents/bounded_read.hpp"
#include "daemon/host/paths.hpp"
#include "base/system_error.hpp"

namespace corvanel::cli {
namespace {

namespace json = boost::json;

bool is_folder(const struct stat& info) { return S_ISDIR(info.st_mode); }

// Uses the error_code form, so a working folder that has been deleted gives nothing instead of
// throwing.
std::optional<std::filesystem::path> working_folder() {
  std::error_code failed;
  auto here = std::filesystem::current_path(failed);
  if (failed) return std::nullopt;
  return here;
}

bool starts_at_root(const std::filesystem::path& path) { return !path.empty() && path.native().front() == '/'; }

// The entries of the managed-settings folder, in the order the system lists
// them; nothing when it cannot be listed.
std::optional<std::vector<std::string>> folder_entries(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Taken before closedir, which may change errno.
  bool failed = errno != 0;
  ::closedir(dir);
  if (failed) return std::nullopt;
  return names;
}

}  // namespace

Result<std::optional<struct stat>> metadata_if_present(const std::filesystem::path& path) {
  struct stat info{};
  // lstat does not follow a link, so a link to a folder is not seen as a folder and the callers
  // refuse it.
  if (::lstat(path.c_str(), &info) == 0) return std::optional<struct stat>(info);
  // Only ENOENT counts as absent. A folder that may not be searched, for example, is an error and
  // so never passes as missing.
  if (errno == ENOENT) return std::optional<struct stat>();
  return base::file_error(path, errno);
}

// A member that is present must be exactly false: {"disableAllHooks":false} gives true, while
// null, 0 or true as its value gives false. A value that is not an object has no members and gives
// true.
bool keys_absent_or_false(const std::vector<std::string_view>& names, const json::value& value) {
  if (!value.is_object()) return true;
  for (std::string_view name : names) {
    const json::value* member = value.get_object().if_contains(name);
    if (member && !(member->is_bool() && !member->get_bool())) return false;
  }
  return true;
}

SettingsCheck check_claude_settings_file(const std::filesystem::path& file) {
  daemon::OpenedFile opened = daemon::open_regular_file(file, true);
  switch (opened.failure) {
    case daemon::OpenFailure::none:
      break;
    case daemon::OpenFailure::missing:
      return SettingsCheck::passes;
    case daemon::OpenFailure::link:
    case daemon::OpenFailure::not_regular:
      return SettingsCheck::fails;
    case daemon::OpenFailure::unreadable:
      return SettingsCheck::error;
  }
  // Refuses a large file by its recorded size before reading it; a file of exactly the limit is
  // still accepted.
  if (static_cast<std::uint64_t>(opened.size) > kSettingsFileLimit) return SettingsCheck::fails;
  // One byte more than the limit tells a file that grew since the fstat.
  auto text = daemon::read_up_to(opened.fd.get(), kSettingsFileLimit + 1);
  if (!text) return SettingsCheck::error;
  if (text->size() > kSettingsFileLimit) return SettingsCheck::fails;
  boost::system::error_code bad;
  json::value value = json::parse(*text, bad);
  // An empty file ends here too, since empty text is not valid JSON.
  if (bad) return SettingsCheck::error;
  // The mere presence of "statusLine" fails, even with null as its value.
  if (!value.is_object() || value.get_object().contains("statusLine")) return SettingsCheck::fails;
  return keys_absent_or_false({"disableAllHooks", "allowManagedHooksOnly"}, value) ? SettingsCheck::passes
                                                                                  : SettingsCheck::fails;
}

SettingsCheck read_settings_pair(const std::filesystem::path& folder) {
  auto info = metadata_if_present(folder);
  if (!info) return SettingsCheck::error;
  if (!*info) return SettingsCheck::passes;
  if (!is_folder(**info)) return SettingsCheck::fails;
  SettingsCheck first = check_claude_settings_file(folder / "settings.json");
  // Returns the first result that is not a pass, so the local file is read only when settings.json
  // is missing or passes.
  if (first != SettingsCheck::passes) return first;
  return check_claude_settings_file(folder / "settings.local.json");
}

bool status_line_check_in(const SettingsPlaces& places) {
  // With a relative working folder the walk below would end at an empty path and miss the folders
  // above it.
  if (!starts_at_root(places.working_folder) || !starts_at_root(places.config_folder)) return false;
  if (read_settings_pair(places.config_folder) != SettingsCheck::passes) return false;
  // For /srv/app this checks /srv/app/.claude, /srv/.claude and /.claude. The root is tested after
  // its own check because its parent is the root again, and the loop would not end otherwise.
  for (std::filesystem::path folder = places.working_folder;; folder = folder.parent_path()) {
    if (read_settings_pair(folder / ".claude") != SettingsCheck::passes) return false;
    if (folder == folder.root_path()) break;
  }
  auto managed = metadata_if_present(places.managed);
  if (!managed) return false;
  // The managed folder is the last place and all others have passed by now, so its absence settles
  // the answer as true.
  if (!*managed) return true;
  if (!is_folder(**managed)) return false;
  if (check_claude_settings_file(places.managed / "managed-settings.json") != SettingsCheck::passes) return false;
  std::filesystem::path drop_ins = places.managed / "managed-settings.d";
  auto listed = metadata_if_present(drop_ins);
  if (!listed) return false;
  if (!*listed) return true;
  if (!is_folder(**listed)) return false;
  auto names = folder_entries(drop_ins);
  if (!names) return false;
  for (const std::string& name : *names) {
    // "10-team.json" is checked and "notes.txt" is skipped. A file named just ".json" is skipped
    // as well, since its path has no extension.
    if (std::filesystem::path(name).extension() != ".json") continue;
    if (check_claude_settings_file(drop_ins / name) != SettingsCheck::passes) return false;
  }
  return true;
}

bool status_line_check() {
  auto here = working_folder();
  std::filesystem::path home = daemon::user_home();
  if (!here || home.empty()) return false;
  const char* configured = std::getenv("CLAUDE_CONFIG_DIR");
  // A variable that is set but empty still replaces the default; the path is then empty and
  // status_line_check_in answers false.
  std::filesystem::path config = configured ? std::filesystem::path(configured) : home / ".claude";
  return status_line_check_in(SettingsPlaces{.working_folder = *here, .config_folder = config});
}

}  // namespace corvanel::cli
