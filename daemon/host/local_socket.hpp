#pragma once
// Unix stream sockets in the home folder ("attach.sock", "corvaneld.sock"):
// the address rules both sides share, and the listening socket, which only
// its owner can reach.

#include <sys/socket.h>
#include <sys/un.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <filesystem>

#include "core/result.hpp"
#include "net/local_socket.hpp"

namespace corvanel::daemon {

using LocalAcceptor = boost::asio::local::stream_protocol::acceptor;
using net::LocalAddress;
using net::local_socket_address;
using net::LocalStream;

// Removes whatever is at the path, binds a listening socket there while the
// file-creation mask is 077 (so the socket is never open to others), and
// sets the socket file to 0600.
Result<LocalAcceptor> bind_local_socket(const boost::asio::any_io_executor& executor,
                                        const std::filesystem::path& path);

// Whether the connected peer runs as this process's user or as root, as the
// kernel recorded it at connect time. The socket's mode keeps others out;
// this check does not depend on the mode.
bool peer_is_own_user(LocalStream& stream);

}  // namespace corvanel::daemon
