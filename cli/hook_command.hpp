#pragma once
// `corvanel hook <agent>`: what an agent's hook or status line runs. It
// forwards the JSON on standard input as one line to the daemon's hook socket
// and never disturbs the agent: no output, a one-second send limit, and the
// caller always exits 0.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "core/result.hpp"
#include "daemon/records/streams.hpp"

namespace corvanel::cli {

// At most this much of standard input is read.
inline constexpr std::size_t kHookInputLimit = 921600;

// Claude Code's status-line JSON cut down to what the daemon keeps; nothing
// when it names no usable conversation or context use yet.
std::optional<boost::json::value> reduce_status_line(const boost::json::value& status);

// What still reaches the daemon of a hook input cut at the limit: its
// event name, session id, tool name, message and notification type (those
// read whole before the cut), with the tool input replaced by a marker, so
// that a large permission request still shows. Nothing when no member was
// read whole.
std::optional<boost::json::value> reduced_hook_event(std::string_view cut_input);

Result<void> send_hook_line(const std::filesystem::path& socket, const records::HookMsg& message);

// Every failure ends it silently.
void hook_command(const std::vector<std::string>& args);

}  // namespace corvanel::cli
