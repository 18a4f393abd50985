#pragma once
// The client side of the home folder's sockets, and the rule that ties the
// daemon's sockets together: a socket answers when a connection to it
// succeeds; any error means nothing accepts there (no file, or one left by
// a daemon that ended). The connecting side never removes a socket file.

#include <filesystem>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "daemon/host/local_socket.hpp"

namespace corvanel::daemon {

// Connects without a time limit or retry: the first answer the system gives.
// Address errors are those of local_socket_address, before any socket exists;
// system errors come with the system's text.
boost::asio::awaitable<Result<LocalStream>> connect_socket(boost::asio::any_io_executor executor,
                                                            std::filesystem::path path);

// Blocking: whether a connection to the home folder's attach.sock succeeds
// and takes a 1-second send time-out. Sends and reads nothing; every error
// is false. Only for command paths outside the asynchronous runtime.
bool daemon_answers(const std::filesystem::path& home);

}  // namespace corvanel::daemon
