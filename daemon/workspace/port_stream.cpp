#include "daemon/workspace/port_stream.hpp"

#include <unistd.h>

#include <string>
#include <utility>

#include "base/blocking.hpp"
#include "net/pace.hpp"
#include "net/socket_pipe.hpp"
#include "daemon/workspace/listening_ports.hpp"
#include "daemon/workspace/loopback.hpp"

namespace corvanel::daemon::workspace {

boost::asio::awaitable<void> port_stream(net::SessionStream stream, std::uint16_t port, base::Clock& clock) {
  std::uint32_t me = ::getuid();
  auto job = [port, me] { return port_owner(port, me); };
  PortOwner owner = co_await base::run_blocking(std::move(job));
  if (owner == PortOwner::Others) {
    stream.reset_stream("port " + std::to_string(port) + " belongs to another user");
    co_return;
  }
  std::optional<boost::asio::ip::tcp::socket> socket;
  if (owner == PortOwner::Us) socket = co_await connect_loopback(clock, port);
  if (!socket) {
    stream.reset_stream("nothing answers on port " + std::to_string(port));
    co_return;
  }
  net::Pace pace(net::kPortPace, stream.flow(), clock);
  (void)co_await net::pipe_socket_stream(*socket, stream, pace);
  // Dropping the stream closes it unless it has already ended.
}

}  // namespace corvanel::daemon::workspace
