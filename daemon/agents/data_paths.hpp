#pragma once
// Where the coding agents keep their own records: Codex's home folder,
// Claude Code's configuration folder and opencode's database. Worked out
// once when the host state is built; the readers of agent records take it
// from there.

#include <filesystem>

namespace corvanel::daemon {

struct AgentDataPaths {
  std::filesystem::path codex;
  std::filesystem::path claude;
  std::filesystem::path opencode_db;
  friend bool operator==(const AgentDataPaths&, const AgentDataPaths&) = default;
};

// CODEX_HOME, else ~/.codex; CLAUDE_CONFIG_DIR, else ~/.claude;
// opencode/opencode.db under XDG_DATA_HOME, else ~/.local/share. Empty
// variables count as unset; without a home folder "/" stands in.
AgentDataPaths agent_data_paths();

}  // namespace corvanel::daemon
