#pragma once
// What keys typed into a terminal tell of its agent: an interrupt stops a
// working or asking Claude Code (and is checked again once the agent had
// time to stop), an answer at its permission prompt sets it working. Also
// the small per-terminal readings other requests share.

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/bytes.hpp"
#include "daemon/context/host_context.hpp"

namespace corvanel::daemon {

// Ctrl-C or Escape, plain or in the kitty keyboard protocol, as the whole input.
bool is_interrupt_key(ByteView keys);

// Called after keys were sent; never waits (a new list is asked of the list
// publisher, the follow-up runs as a task of its own on `executor`).
// Terminal replies such as cursor reports are not typing and change nothing.
void note_terminal_input(const boost::asio::any_io_executor& executor, std::shared_ptr<HostContext> host,
                         std::string_view term, ByteView keys);

// The check after an interrupt: the agent's spinner still showing 1.5 s
// later sets an idle status working again.
boost::asio::awaitable<void> follow_up_interrupt(std::shared_ptr<HostContext> host, std::string term,
                                                 AgentKind agent);

// The session opencode's plug-in reported, else the record's last or agent session.
std::string recorded_text_for(HostContext& host, const Term& term);

// Replaces the held value, waking every watcher even when it is the same;
// gives the value replaced.
bool set_size_hold(base::WatchSender<bool>& hold, bool value);

}  // namespace corvanel::daemon
