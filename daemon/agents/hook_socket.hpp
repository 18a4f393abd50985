#pragma once
// The daemon's side of "corvaneld.sock": agents' hooks and plug-ins write
// one HookMsg JSON line per event, and each line that parses goes to the
// agent event intake, in order, one at a time per connection. Nothing is
// ever written back. The socket is bound and accepted by the local listener
// (start_local_listener) with hook_connection_server as its serving code.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "daemon/agents/hook_lines.hpp"
#include "daemon/host/local_listener.hpp"
#include "daemon/records/streams.hpp"

namespace corvanel::daemon {

// Takes one hook message; the connection reads its next line once it returns.
using TakeAgentEvent = std::function<boost::asio::awaitable<void>(records::HookMsg)>;

// The first line must arrive this soon after the connection is accepted.
inline constexpr std::chrono::seconds kFirstHookLineLimit{5};
// A line once begun must be finished this soon after its last bytes came:
// a sender stuck inside a line would otherwise hold its connection for good.
inline constexpr std::chrono::seconds kHookLineRestLimit{5};
// A connection quiet this long after its last line is let go. opencode's
// plug-in keeps its connection between events and opens a new one for the
// next event once this one ends, so the limit only has to spare it the
// churn within a turn; between turns its connection is closed and made anew.
inline constexpr std::chrono::minutes kHookIdleLimit{10};
// Hook connections held at once; past it the one quiet longest gives way.
// Each opencode holds one; a hook of the other agents, one per event.
inline constexpr std::size_t kHookConnectionLimit = 128;

// Reads one connection to its end: a line over the limit, no first line in
// time, or a line left unfinished for too long closes it; a line that is
// not a HookMsg is skipped. The place is told when a line came and when it
// was taken. A connection that spoke and then stayed quiet for
// kHookIdleLimit is let go in order: the daemon ends its side, takes what
// lines the client sent before it saw that end, and closes once the client
// ends its side too (or after kHookLineRestLimit), so that no line sent
// just then is lost.
boost::asio::awaitable<void> read_hook_message(LocalStream stream, const TakeAgentEvent& take, base::Clock& clock,
                                               base::SilentQueue::Place& place);

// The serving code for the hook socket's listener, which is to be started
// with kHookConnectionLimit. The clock must outlive it.
ServeLocal hook_connection_server(TakeAgentEvent take, base::Clock& clock);

}  // namespace corvanel::daemon
