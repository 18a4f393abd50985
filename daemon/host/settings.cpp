/*
 * Reads and replaces the keep-awake setting and moves a damaged file out of the way. No lock is
 * taken here: a read carries the identity of the file it saw, and set_aside_if_unchanged compares
 * that with the file now in place before it moves anything.
 */
#include "daemon/host/settings.hpp"

#include <sys/stat.h>

#include "base/files.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::daemon {
namespace {

std::filesystem::path settings_path(const HomePaths& paths) { return paths.file("settings.json"); }

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat info{};
  // lstat describes a link itself and not its target, in step with the read, which refuses links.
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  // The inode alone would not do, because a file rewritten in place keeps it; size and the
  // modification time down to the nanosecond show such a change.
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
         a.modified.tv_nsec == b.modified.tv_nsec;
}

}  // namespace

SettingsRead read_settings_file(const HomePaths& paths) {
  auto path = settings_path(paths);
  SettingsRead out;
  // Taken before the read: a change after it shows as another identity.
  auto before = identity_of(path);
  // The desktop replaces the file whole, so a link in its place is not followed.
  base::TextRead read = base::read_text_file(path, base::Links::refuse);
  // These cases return with no damage set, so nothing is moved later. Any other failed read goes
  // on and is reported as damage with its own error text.
  if (!before || read.failure == base::ReadFailure::missing || read.failure == base::ReadFailure::unreadable) {
    return out;
  }
  out.file = *before;
  auto settings = read.ok() ? records::read<records::Settings>(read.text) : Result<records::Settings>(read.error);
  if (!settings) {
    out.damage = settings.error().message;
    return out;
  }
  // Reached only by a parsed record; a damaged file leaves the mode at off.
  out.awake = settings->awake;
  return out;
}

void set_aside_if_unchanged(const HomePaths& paths, const SettingsRead& read) {
  if (!read.damage) return;
  auto path = settings_path(paths);
  auto now = identity_of(path);
  if (!now || !same_file(*now, read.file)) return;
  base::set_aside_damaged(path, *read.damage, "nothing is set");
}

records::Awake check_settings_file(const HomePaths& paths) {
  SettingsRead read = read_settings_file(paths);
  set_aside_if_unchanged(paths, read);
  return read.awake;
}

Result<void> save_settings(const HomePaths& paths, records::Awake mode) {
  return base::write_atomic(settings_path(paths), records::write_compact(records::Settings{mode}), 0600);
}

}  // namespace corvanel::daemon
