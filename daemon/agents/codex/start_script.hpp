#pragma once
// Codex terminals run start.sh from the home's codex-live folder: it gives
// each terminal its own Codex app-server on a private Unix socket, runs the
// interactive Codex as its remote client and publishes the socket as
// codex-live/<term>.sock, the one name the daemon looks for. Codex too old
// for this runs plain.

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "daemon/agents/agent_setup.hpp"
#include "daemon/host/paths.hpp"

namespace corvanel::daemon {

extern const std::string_view kCodexStartScript;

// The folder of start.sh, the instance folders and the socket links.
std::filesystem::path codex_live_folder(const HomePaths& paths);

// The link through which a terminal's app-server is reached.
std::filesystem::path codex_live_socket(const HomePaths& paths, std::string_view term);

// Makes codex-live (0700), writes start.sh (0700) and gives the command
// that runs it. Blocking.
Result<std::string> write_codex_start_script(const HomePaths& paths);

// The set-up step's entry for the agent word "codex".
AgentInstaller codex_installer();

}  // namespace corvanel::daemon
