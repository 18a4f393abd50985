/*
 * Fills the table of functions through which connection serving reaches the requests. Most entries
 * are plain function assignments, while the port and upload bodies are built by a call here.
 */
#include "daemon/requests/request_services.hpp"

#include "daemon/agent_io/agent_memory.hpp"
#include "daemon/agent_io/input_notes.hpp"
#include "daemon/agent_io/terminal_list.hpp"
#include "daemon/requests/dispatch.hpp"
#include "daemon/requests/queue_op.hpp"
#include "daemon/requests/workspace_ops.hpp"
#include "daemon/serving/direct_upgrade.hpp"

namespace corvanel::daemon {

ServingServices request_services() {
  ServingServices services;
  services.dispatch_op = dispatch_op;
  services.team_op_allowed = team_op_allowed;
  services.queue_op = queue_op;
  services.save_agent_memory = save_agent_memory;
  services.note_terminal_input = note_terminal_input;
  // The wrapper's coroutine holds the shared pointer while `refresh_attention` works on a plain
  // reference.
  services.refresh_attention = [](std::shared_ptr<HostContext> host) -> boost::asio::awaitable<void> {
    co_await refresh_attention(*host);
  };
  services.port = port_stream_body();
  services.upload = upload_stream_body();
  services.direct = serve_direct_stream;
  return services;
}

}  // namespace corvanel::daemon
