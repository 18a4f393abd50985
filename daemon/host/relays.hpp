#pragma once
// relays.json: the relay places learned from the relay, kept across
// restarts. It is only a cache, so every failure around it is quiet: a file
// that cannot be read counts as none, a failed save is one log line.

#include <functional>
#include <optional>

#include "daemon/host/paths.hpp"
#include "daemon/records/home.hpp"

namespace corvanel::daemon {

using records::SavedRelays;

std::optional<SavedRelays> load_relays(const HomePaths& paths);

// Logs "cannot write {path}: {error}" when the write fails.
void save_relays(const HomePaths& paths, const SavedRelays& saved);

// The relay places' save callback; it keeps its own copy of the paths.
using SaveRelays = std::function<void(const SavedRelays&)>;
SaveRelays save_relays_callback(HomePaths paths);

}  // namespace corvanel::daemon
