#pragma once
// config.json: how this computer reaches its relay. Written by `corvaneld
// init` (and by the tool and the desktop through this code), read at start.

#include <optional>

#include "core/result.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/records/home.hpp"

namespace corvanel::daemon {

using records::Config;

// Any failure to read is "cannot read {path} ({error}); run `corvaneld init`
// first"; content that is not a Config is "{path}: {reader error}".
Result<Config> load_config(const HomePaths& paths);

// No configuration only when config.json does not exist; a file that is
// there but cannot be read (permissions, a folder in its place) is an error.
Result<std::optional<Config>> load_config_if_present(const HomePaths& paths);

Result<void> save_config(const HomePaths& paths, const Config& config);

}  // namespace corvanel::daemon
