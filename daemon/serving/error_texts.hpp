#pragma once
// The texts a device sees in the `error` of an answer for failures of the
// terminal layer, and a check of Codex's input area that the queue's
// delivery makes before it types.

#include <optional>
#include <string>
#include <string_view>

#include "daemon/terminals/session_error.hpp"

namespace corvanel::daemon {

// Where the dispatcher answers with a terminal error directly: a closed
// terminal and a sign-in say what the person can do.
std::string session_error_reply_text(const SessionError& error);

// True when the captured input shows only Codex's placeholder ("Ask
// anything"), or nothing: the last line (the one after the last line feed)
// is not looked at.
bool input_is_codex_placeholder(std::optional<std::string_view> text);

}  // namespace corvanel::daemon
