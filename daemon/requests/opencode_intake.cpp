#include "daemon/requests/opencode_intake.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "daemon/agents/opencode/events.hpp"
#include "daemon/requests/agent_memory.hpp"
#include "daemon/requests/terminal_list.hpp"

namespace corvanel::daemon {

boost::asio::awaitable<void> take_opencode_event(HostContext& host, records::HookMsg message) {
  // Any local program can write to the socket: a term id it made up would
  // otherwise get a record of its own.
  if (!find_terminal(*host.sessions, message.term)) co_return;
  std::optional<TermStatus> status;
  {
    std::lock_guard lock(host.terminals.mutex);
    TerminalRecord& record = host.terminals.value.of(message.term);
    record.reporter = message.agent;
    if (!record.opencode) record.opencode.emplace();
    status = opencode_event(*record.opencode, message.event);
  }
  if (!status || !set_terminal_status(*host.statuses, message.term, std::move(*status), false)) co_return;
  save_agent_memory(host);
  co_await refresh_attention(host);
}

}  // namespace corvanel::daemon
