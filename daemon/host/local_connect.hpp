#pragma once
// The client side of the home folder's sockets, and the rule that ties the
// daemon's sockets together: a socket answers when a connection to it
// succeeds; any error means nothing accepts there (no file, or one left by
// a daemon that ended). The connecting side never removes a socket file.

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "daemon/host/local_socket.hpp"
#include "net/local_socket.hpp"

namespace corvanel::daemon {

using net::connect_socket;

// Blocking: whether a connection to the home folder's attach.sock succeeds
// and takes a 1-second send time-out. Sends and reads nothing; every error
// is false. Only for command paths outside the asynchronous runtime.
bool daemon_answers(const std::filesystem::path& home);

// Blocking: who listens on the home folder's attach.sock, as the kernel
// recorded it when the listener was made: its process id, when a
// connection succeeds and the listener runs as this process's user.
std::optional<pid_t> attach_listener_pid(const std::filesystem::path& home);

}  // namespace corvanel::daemon
