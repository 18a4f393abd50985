#pragma once
// Small readers of one terminal for the control requests: its screen once
// the agent has settled, the question on it, the folder it is in, and the
// sign-in terminal of a login step. tmux failures become the texts phones
// get, or nothing for the readers that only look.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "daemon/context/host_context.hpp"

namespace corvanel::daemon {

// A plain capture; for opencode, recaptured until its input box is drawn
// (at most 25 times, 30 ms apart).
boost::asio::awaitable<std::optional<std::string>> capture_settled_screen(std::shared_ptr<HostContext> host,
                                                                          std::string term, AgentKind agent);

// The question on a screen the caller captured; only an opencode dialog
// makes a second, styled capture.
boost::asio::awaitable<std::optional<ScreenQuestion>> read_question_screen(std::shared_ptr<HostContext> host,
                                                                           std::string term, std::string screen,
                                                                           std::string detail, AgentKind agent);

// The live pane's folder, or "no such terminal: <id>".
boost::asio::awaitable<Result<std::string>> find_live_terminal(std::shared_ptr<HostContext> host, std::string term);

// The pane of the sign-in terminal `term`.
boost::asio::awaitable<Result<LivePane>> sign_in_step(std::shared_ptr<HostContext> host, std::string term);

// Only the sign-in terminals of `agent`, in their order.
void keep_login_sessions(std::vector<Term>& terms, std::string_view agent);

}  // namespace corvanel::daemon
