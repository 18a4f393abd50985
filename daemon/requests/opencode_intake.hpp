#pragma once
// The hook intake for opencode's plug-in lines: each event goes through the
// terminal's opencode state, and a status it changes is stored, saved to
// status.json and announced with the terminal list.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/agents/hook_socket.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/records/streams.hpp"

namespace corvanel::daemon {

// Lines for terminals the registry does not know are dropped.
boost::asio::awaitable<void> take_opencode_event(HostContext& host, records::HookMsg message);

}  // namespace corvanel::daemon
