#pragma once
// The programs the application carries (corvaneld, corvanel, tmux) put into
// the daemon's bin folder: only whole, flushed copies ever appear under the
// final names, and a program already there with the same bytes and 0755 is
// left alone.

#include <array>
#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "daemon/host/paths.hpp"
#include "desktop/src/local/setup_error.hpp"

namespace corvanel::desktop {

inline constexpr std::array<std::string_view, 3> kShippedPrograms = {"corvaneld", "corvanel", "tmux"};

// The folder of the running program, where the shipped programs lie; a copy
// failure "the app has no folder" when it has none.
Result<std::filesystem::path, SetupError> program_folder();

// Copies the three from `source` into `target` (made when missing); whether
// any was written. A source is taken only when it is a regular file owned by
// us or root that neither group nor others may change: bin/corvaneld is what
// the service runs at every login. When a rename fails after others were
// done, the text says which were already replaced.
Result<bool> install_programs(const std::filesystem::path& source, const std::filesystem::path& target);

// The home's folders made and the programs copied into bin; a copy failure
// with the step's text.
Result<void, SetupError> prepare_daemon_home(const std::filesystem::path& source, const daemon::HomePaths& paths);

}  // namespace corvanel::desktop
