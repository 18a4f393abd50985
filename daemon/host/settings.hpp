#pragma once
// settings.json: the keep-awake mode the person chose. The desktop writes
// it whole; the daemon reads it again every tick. Both go through here.

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/records/home.hpp"

namespace corvanel::daemon {

// Which file a read saw: another program replacing or changing it in the
// meantime gives another identity.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
};

struct SettingsRead {
  records::Awake awake = records::Awake::off;
  // Set when the content is no Settings record, with the file it was.
  std::optional<std::string> damage;
  FileIdentity file;
};

// Blocking. A missing or unreadable file (or a link in its place) is off.
SettingsRead read_settings_file(const HomePaths& paths);

// Sets a damaged file aside ("nothing is set") only while the file there is
// still the one that was read: one written since is never moved away.
void set_aside_if_unchanged(const HomePaths& paths, const SettingsRead& read);

// read_settings_file, setting a damaged file aside; the mode it asks for.
records::Awake check_settings_file(const HomePaths& paths);

// Replaces settings.json with {"awake": mode} alone, mode 0600.
Result<void> save_settings(const HomePaths& paths, records::Awake mode);

}  // namespace corvanel::daemon
