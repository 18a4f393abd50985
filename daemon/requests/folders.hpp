#pragma once
// Browsing the computer's folders one at a time for a device that picks
// where a new terminal starts: the subfolders of a folder (links to folders
// count, files and broken links do not), shown plain names first and hidden
// ones last, each group without regard to case, at most 500 of them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/result.hpp"

namespace corvanel::daemon {

inline constexpr std::size_t kMaxListedFolders = 500;

// The user's home folder as text (bytes that are not UTF-8 replaced); "/"
// when there is none.
std::string home_dir_text();

// The real absolute path of the text, or the text itself when it cannot be
// resolved.
std::string canonical_path_text(std::string_view path);

// True when `a` is shown strictly before `b`: names that are not hidden first,
// then by their full Unicode lower-case forms compared byte for byte.
bool dir_name_before(std::string_view a, std::string_view b);

// Sorts stably by dir_name_before.
void sort_folder_names(std::vector<std::string>& names);

// {"path", "parent", "home", "dirs", "more"} for the folder named by `cwd`
// ("" and "~" the home folder, "~/x" below it), or "not a directory: {}" /
// "{path}: {system text}".
Result<boost::json::value> list_dirs(std::string_view cwd);

}  // namespace corvanel::daemon
