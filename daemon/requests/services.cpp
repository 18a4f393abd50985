#include "daemon/requests/services.hpp"

#include "daemon/context/host_context.hpp"
#include "daemon/requests/agent_memory.hpp"
#include "daemon/requests/dispatch.hpp"
#include "daemon/requests/team_roles.hpp"
#include "daemon/requests/terminal_list.hpp"
#include "daemon/requests/workspace_ops.hpp"
#include "daemon/serving/events.hpp"

namespace corvanel::daemon {

namespace {

// Delivery of the message queues; they come with the queue itself.
boost::asio::awaitable<void> queue_delivery_step(HostContext&) { co_return; }

}  // namespace

ServingServices request_services() {
  ServingServices services;
  services.dispatch_op = dispatch_op;
  services.team_op_allowed = team_op_allowed;
  services.save_agent_memory = save_agent_memory;
  services.refresh_attention = [](std::shared_ptr<HostContext> host) -> boost::asio::awaitable<void> {
    co_await refresh_attention(*host);
  };
  services.port = port_stream_body();
  services.upload = upload_stream_body();
  return services;
}

boost::asio::awaitable<void> background_step(HostContext& host, records::Awake mode) {
  bool listed = co_await refresh_attention(host);
  save_agent_memory(host);
  co_await queue_delivery_step(host);
  if (listed || mode != records::Awake::working) store_keep_awake_mode(host, mode);
  co_await publish_local_status(host);
}

}  // namespace corvanel::daemon
