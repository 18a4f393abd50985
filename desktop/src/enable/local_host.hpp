#pragma once
// Small looks at the daemon's home for commands: whether the daemon answers
// and this computer's key, the backup of config.json before it is replaced,
// and a picked folder's name as text.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "daemon/host/paths.hpp"
#include "desktop/src/daemon/local_host.hpp"

namespace corvanel::desktop {

// Whether attach.sock accepts a connection, and then the computer's public
// key. The key is only read: making one is the daemon's to do, so a missing
// keys/host.json is the reader's error.
Result<LocalHost> local_host_status(const daemon::HomePaths& paths = daemon::resolve_paths());

// config.json copied to config.json.before-<seconds> (then -2, -3, ...
// within one second), 0600; the new one and the four newest before it are
// kept. The name written.
Result<std::filesystem::path> backup_daemon_config(const daemon::HomePaths& paths, std::uint64_t seconds);

// The path as text; "the folder's name is not valid text" when it is not UTF-8.
Result<std::string> folder_name_text(const std::filesystem::path& folder);

}  // namespace corvanel::desktop
