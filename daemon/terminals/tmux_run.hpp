#pragma once
// One tmux client call on the private server: the base command, the
// terminal environment, standard input from the caller (else nothing) and a
// time limit, so a hung server never holds a caller forever. Also the two
// ways a finished call is judged.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/process.hpp"
#include "core/result.hpp"
#include "daemon/terminals/session_error.hpp"
#include "daemon/terminals/tmux_server.hpp"

namespace corvanel::daemon::tmux {

constexpr std::chrono::seconds kCallLimit{10};

// The child-process command for `arguments` on the private server.
base::ProcessSpec tmux_command(const TmuxServer& server, std::vector<std::string> arguments);

// Runs it; an Error only when the process could not be started.
boost::asio::awaitable<Result<base::ProcessOutput>> run_tmux(const TmuxServer& server,
                                                             std::vector<std::string> arguments,
                                                             std::string input = {});

// Nothing on success; else Tmux with the trimmed standard error (or the
// time limit's text when the call was stopped).
std::optional<SessionError> tmux_failure_text(const base::ProcessOutput& output);

// The standard output on success, decoded with replacement.
SessionResult<std::string> tmux_output_text(const base::ProcessOutput& output);

// Strict: a start failure is Io, a failed call Tmux, else the output.
SessionResult<std::string> strict_output(const Result<base::ProcessOutput>& run);

// Asks tmux about the pane (pausing 25 ms, doubling up to 150 ms) until
// the pane ended or zsh is ready for typing, or a call fails. No limit of
// its own: the caller bounds it.
boost::asio::awaitable<void> wait_for_pane(base::Clock& clock, TmuxServer server, std::string target);

}  // namespace corvanel::daemon::tmux
