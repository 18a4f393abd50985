#pragma once
// The accept loop of "attach.sock": every connection from the daemon's own
// user (or root) is handed to the connection-serving code in a task of its
// own; connections from other users' processes are closed at once.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/clock.hpp"
#include "base/silent_queue.hpp"
#include "core/result.hpp"
#include "base/task.hpp"
#include "daemon/host/local_socket.hpp"

namespace corvanel::daemon {

// Serves one accepted local connection (the handshake, the hello, its
// streams). The run builds it around the shared host state and the host's
// private key, which it holds for as long as the listener lives.
// An error whose text contains "closed before the handshake" is not logged;
// any other is logged as "local connection failed: {error}", each text at
// most once per interval with the count of the others. Through its place
// the connection tells the listener when the client speaks (a hello, a
// line) and when it goes quiet again, while the call lasts.
// Told once a client has said its first word (a hello).
using Heard = std::function<void()>;
using ServeLocal = std::function<boost::asio::awaitable<Result<void>>(LocalStream, base::SilentQueue::Place&)>;

// Accepts until cancelled or until accepting fails for good. At
// `connection_limit` connections, or with no free descriptors, the one
// silent longest is dropped for the new one (at the limit with none silent,
// the new one is closed at once); with none such, a spare descriptor kept for it takes the new
// connection and closes it at once, so that a flood of silent clients
// cannot keep a real one waiting in the backlog for their time limits.
// Other errors that pass (no buffer space, no memory) are retried after
// 100 ms on the clock. Failures are logged at most once per interval with
// their count (AcceptFailures); any other error ends the loop with a log
// line. The connection tasks do not depend on the loop: they run on when
// it ends.
boost::asio::awaitable<void> local_listen(LocalAcceptor acceptor, std::shared_ptr<const ServeLocal> serve,
                                          base::Clock& clock, std::size_t connection_limit = SIZE_MAX);

// Binds the socket (bind_local_socket) and starts local_listen as a task;
// dropping the task stops accepting. The clock must outlive the task.
Result<base::Task> start_local_listener(const boost::asio::any_io_executor& executor,
                                        const std::filesystem::path& path, ServeLocal serve, base::Clock& clock,
                                        std::size_t connection_limit = SIZE_MAX);

}  // namespace corvanel::daemon
