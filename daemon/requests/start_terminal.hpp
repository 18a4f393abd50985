#pragma once
// Bringing a saved terminal's tmux session back: in its folder, with its
// agent, continuing the conversation it had (never silently a different
// one), with its launch preset while the agent has reported none.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/terminals/lifecycle.hpp"

namespace corvanel::daemon {

struct HostContext;

struct StartedTerminal {
  Term term;
  // This call made the tmux session; false when it was alive already.
  bool started = false;
};

boost::asio::awaitable<SessionResult<StartedTerminal>> start_terminal(HostContext& host,
                                                                      std::string id, std::uint16_t cols,
                                                                      std::uint16_t rows);

}  // namespace corvanel::daemon
