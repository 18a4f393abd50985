#pragma once
// `corvanel device add | list | remove` and `corvanel keygen`: the allowed
// devices of a personal computer, changed under the daemon's device-files
// lock, and device key files for `corvanel attach`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/bytes.hpp"
#include "daemon/host/paths.hpp"

namespace corvanel::cli {

// 64 hex digits, white space around them allowed.
Result<Key> parse_public_key(std::string_view text);

Result<void> device_list(const daemon::HomePaths& paths);
Result<void> device_add(const daemon::HomePaths& paths, std::string_view name, std::string_view key);
Result<void> device_remove(const daemon::HomePaths& paths, std::string_view key);

// Writes a new private key to the file (device.key in the home folder by
// default), never over an existing one, and prints its public key.
Result<void> keygen_command(const std::optional<std::string>& file);

}  // namespace corvanel::cli
