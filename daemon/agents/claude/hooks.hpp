#pragma once
// Claude Code's hook events into agent statuses: each payload that
// `corvanel hook claude` forwards becomes an optional new status for the
// terminal (working, asking, waiting for a permission, done, failed) and
// names the conversation it belongs to. Also three small text tests that
// the screen readers share with these rules.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/fwd.hpp>

#include "daemon/agents/status_map.hpp"

namespace corvanel::daemon {

// At most this much of a transcript's end is read for the stop text.
inline constexpr std::size_t kStopTextTail = 262144;

struct ClaudeHookOutcome {
  std::optional<StatusUpdate> status;
  std::optional<std::string> session_id;
};

// Blocking: a Stop without the last message reads the transcript's end,
// and only a transcript inside `claude_folder` (Claude Code's data folder).
// PermissionRequest and StopFailure are forced updates (each counts as a
// change); a soft one leaves a blocked terminal alone.
ClaudeHookOutcome claude_hook_event(const boost::json::value& payload, const std::filesystem::path& claude_folder);

// "Bash: ls -la (+1 more line)", from the member that tells most.
std::string claude_tool_summary(std::string_view tool, const boost::json::value& input);

// The last assistant text block of a transcript's last 256 KiB; empty when
// there is none. The tail is what was read.
std::string stop_text_of_tail(std::string_view tail);

// The path when it names a file inside the folder once links are resolved.
std::optional<std::filesystem::path> transcript_inside(std::string_view path, const std::filesystem::path& folder);

// At least 3 bytes, begins with "─" and holds at least ten of them.
bool is_claude_rule_line(const std::vector<std::string>& lines, std::size_t index);
// Trimmed, "select model" in any ASCII case.
bool is_select_model_title(std::string_view text);
// Before and after the last " with ".
std::optional<std::pair<std::string, std::string>> split_at_last_with(std::string_view text);

}  // namespace corvanel::daemon
