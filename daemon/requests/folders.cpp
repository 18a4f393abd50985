#include "daemon/requests/folders.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/utf8.hpp"
#include "daemon/host/paths.hpp"
#include "base/system_error.hpp"

namespace corvanel::daemon {

namespace {

bool hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

std::string lower_case(std::string_view name) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  std::string lowered;
  text.toLower(icu::Locale::getRoot()).toUTF8String(lowered);
  return lowered;
}

// The sort key dir_name_before compares: hidden last, then the lower-cased
// bytes (std::string compares bytes as unsigned, a prefix first).
std::pair<bool, std::string> order_key(std::string_view name) { return {hidden(name), lower_case(name)}; }

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

std::string parent_text(const std::string& path) {
  if (path == "/") return {};
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The entries that are folders once links are followed and whose names are
// UTF-8, in the folder's own order; unreadable entries are passed over.
std::vector<std::string> subfolder_names(DIR* dir, const std::string& folder) {
  std::vector<std::string> names;
  std::string prefix = folder == "/" ? folder : folder + "/";
  while (true) {
    errno = 0;
    dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    std::string full = prefix + std::string(name);
    if (stat(full.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    if (!utf8::is_valid(name)) continue;
    names.emplace_back(name);
  }
  return names;
}

// realpath's answer; nothing when it fails or the text holds a NUL.
std::optional<std::string> real_path(std::string_view path) {
  std::string text(path);
  if (text.find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> real(realpath(text.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

std::string home_dir_text() {
  std::string home = user_home().string();
  if (home.empty()) return "/";
  return utf8::decode_lossy(home);
}

std::string canonical_path_text(std::string_view path) {
  return real_path(path).value_or(std::string(path));
}

bool dir_name_before(std::string_view a, std::string_view b) { return order_key(a) < order_key(b); }

void sort_folder_names(std::vector<std::string>& names) {
  if (names.size() < 2) return;
  std::vector<std::pair<std::pair<bool, std::string>, std::string>> keyed;
  keyed.reserve(names.size());
  for (std::string& name : names) keyed.emplace_back(order_key(name), std::move(name));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::move(keyed[i].second);
}

Result<boost::json::value> list_dirs(std::string_view cwd) {
  std::string home = home_dir_text();
  std::string target = expand_tilde(cwd, home);
  std::optional<std::string> real = real_path(target);
  if (!real) return Error("not a directory: " + target);
  const std::string& resolved = *real;
  std::unique_ptr<DIR, DirCloser> dir(opendir(resolved.c_str()));
  if (!dir) return Error(resolved + ": " + base::system_text(errno));
  std::vector<std::string> names = subfolder_names(dir.get(), resolved);
  sort_folder_names(names);
  bool more = names.size() > kMaxListedFolders;
  if (more) names.resize(kMaxListedFolders);

  std::string path = utf8::decode_lossy(resolved);
  boost::json::array dirs;
  dirs.reserve(names.size());
  for (std::string& name : names) dirs.emplace_back(std::move(name));
  boost::json::object answer;
  answer["parent"] = parent_text(path);
  answer["path"] = path;
  answer["home"] = home;
  answer["dirs"] = std::move(dirs);
  answer["more"] = more;
  return boost::json::value(std::move(answer));
}

}  // namespace corvanel::daemon
