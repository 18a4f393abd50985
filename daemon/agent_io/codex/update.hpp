#pragma once
// Codex can update itself while it runs, and its pane may be left dead
// afterwards. Such a pane is told from an ordinary exit by its history and
// started again in place, with the folder and start command a new terminal
// of Codex gets.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/terminals/lifecycle.hpp"

namespace corvanel::daemon {

struct HostContext;

// `screen` is the terminal's visible screen, empty when the caller has none.
// True when the newest "Updating Codex via" line of the history has no
// prompt after it and the screen shows no prompt either.
boost::asio::awaitable<bool> codex_is_updating(HostContext& host, std::string term, std::string screen);

// Each dead Codex terminal is examined once while it stays dead; gives
// whether one was started again, so the join must be read anew.
boost::asio::awaitable<bool> restart_updated_codex(HostContext& host, const LiveTerminals& live);

}  // namespace corvanel::daemon
