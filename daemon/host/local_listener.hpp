#pragma once
// The accept loop of "attach.sock": every connection from the daemon's own
// user (or root) is handed to the connection-serving code in a task of its
// own; connections from other users' processes are closed at once.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>

#include "base/result.hpp"
#include "daemon/host/local_socket.hpp"

namespace corvanel::daemon {

// Serves one accepted local connection (the handshake, the hello, its
// streams). The run builds it from the shared host state and the host key.
// An error whose text contains "closed before the handshake" is not logged.
using ServeLocal = std::function<boost::asio::awaitable<Result<void>>(LocalStream)>;

// Accepts until cancelled or until accepting fails for good. Errors that pass
// (no free descriptors, no buffer space, no memory) are logged and retried
// after 100 ms; any other ends the loop with a log line.
boost::asio::awaitable<void> local_listen(LocalAcceptor acceptor, std::shared_ptr<const ServeLocal> serve);

}  // namespace corvanel::daemon
