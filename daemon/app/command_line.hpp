#pragma once
// The `corvaneld` command line: init, info, run (the default), stdio, the
// unlisted start, --version and the usage text. Every error is printed as
// "corvaneld: {message}" and ends the process with status 1, usage errors
// included.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/app/run.hpp"

namespace corvanel::daemon {

extern const std::string_view kDaemonUsage;

// The arguments without the program name; the process's exit status.
// `services` are what `run` hands its long-lived tasks.
int corvaneld_main(const std::vector<std::string>& args, HostServices services);

// `corvaneld init`: writes config.json and prints the host id and key.
Result<void> init_command(const HomePaths& paths, const std::vector<std::string>& args);

// `corvaneld info`: the host id, the public key and the relay tried first.
Result<void> info_command(const HomePaths& paths);

}  // namespace corvanel::daemon
