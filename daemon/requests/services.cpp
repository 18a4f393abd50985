/*
 * Gathers the request handlers into one table for connection serving, and builds the step that the
 * run's background task calls again and again. A step rebuilds the terminal list first; saving the
 * agent states, moving the message queues on and publishing the status come after it, in that
 * order. The running deliveries outlive a step, so they are kept beside the stepping function and
 * handed in on each call.
 */
#include "daemon/requests/services.hpp"

#include <boost/asio/this_coro.hpp>

#include "daemon/agent_io/agent_memory.hpp"
#include "daemon/agent_io/input_notes.hpp"
#include "daemon/agent_io/queue_delivery.hpp"
#include "daemon/agent_io/terminal_list.hpp"
#include "daemon/agent_io/window_hold.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/requests/dispatch.hpp"
#include "daemon/requests/queue_op.hpp"
#include "daemon/requests/workspace_ops.hpp"
#include "daemon/serving/direct_upgrade.hpp"
#include "daemon/serving/events.hpp"

namespace corvanel::daemon {

ServingServices request_services() {
  ServingServices services;
  services.dispatch_op = dispatch_op;
  services.team_op_allowed = team_op_allowed;
  services.queue_op = queue_op;
  services.save_agent_memory = save_agent_memory;
  services.note_terminal_input = note_terminal_input;
  // The coroutine owns its shared pointer, so the host stays alive across the awaits inside; the
  // function it calls gets a plain reference.
  services.refresh_attention = [](std::shared_ptr<HostContext> host) -> boost::asio::awaitable<void> {
    co_await refresh_attention(*host);
  };
  services.port = port_stream_body();
  services.upload = upload_stream_body();
  services.direct = serve_direct_stream;
  return services;
}

boost::asio::awaitable<void> background_step(HostContext& host, records::Awake mode, base::TaskSet& deliveries) {
  bool listed = co_await refresh_attention(host);
  save_agent_memory(host);
  auto executor = co_await boost::asio::this_coro::executor;
  queue_delivery_step(host.shared_from_this(), deliveries, executor);
  // When the listing failed, a mode of working is not stored on this step; another mode is stored
  // either way.
  if (listed || mode != records::Awake::working) store_keep_awake_mode(host, mode);
  co_await publish_local_status(host);
}

}  // namespace corvanel::daemon

namespace corvanel::daemon {

// Both values sit behind shared pointers, so copies of the returned function share one set of
// deliveries and one restored flag. The flag is set before the restore is awaited, so later steps
// do not start it again.
std::function<boost::asio::awaitable<void>(HostContext&, records::Awake)> background_steps() {
  auto deliveries = std::make_shared<base::TaskSet>();
  auto restored = std::make_shared<bool>(false);
  return [deliveries, restored](HostContext& host, records::Awake mode) -> boost::asio::awaitable<void> {
    // Windows a stopped daemon left enlarged go back before anything reads them.
    if (!std::exchange(*restored, true)) co_await restore_enlarged_windows(host.shared_from_this());
    co_await background_step(host, mode, *deliveries);
  };
}

}  // namespace corvanel::daemon
