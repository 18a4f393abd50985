#pragma once
// Claude Code inside the daemon's terminals: the two settings files that
// register the daemon's hooks (and, in the second, its status line), and
// the command that starts Claude Code with one of them. The command asks
// `corvanel claude-statusline` first whether Claude Code's own settings leave
// the status line free.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/result.hpp"
#include "daemon/agents/agent_setup.hpp"
#include "daemon/host/paths.hpp"

namespace corvanel::daemon {

// The hook events the settings register, in order of construction.
inline constexpr std::array<std::string_view, 11> kClaudeHookEvents = {
    "SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest", "PostToolUse", "Notification",
    "Elicitation", "ElicitationResult", "Stop", "StopFailure", "SessionEnd"};

inline constexpr std::string_view kStatusLineNotice =
    "Corvanel could not confirm a free Claude status line. Using conversation records for context updates.";

// {"command": "'<tool>' hook claude-context", "type": "command"}
boost::json::value claude_status_line_setting(const std::filesystem::path& tool);

// Writes hooks/claude.json and hooks/claude-context.json; the first's path.
Result<std::filesystem::path> write_claude_settings(const HomePaths& paths, const std::filesystem::path& tool);

// /bin/sh -c '<wrapper>' corvanel-claude '<tool>' '<claude.json>' '<claude-context.json>'
std::string claude_start_command(const std::filesystem::path& settings, const std::filesystem::path& tool);

// The installer the agent set-up runs for "claude".
AgentInstaller claude_installer();

}  // namespace corvanel::daemon
