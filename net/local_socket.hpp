#pragma once
// Unix stream sockets named by a path: the address rules that the listening
// and the connecting side share, and the connect itself. A socket answers
// when a connection to it succeeds; any error means nothing accepts there.
// The connecting side never removes a socket file.

#include <sys/socket.h>
#include <sys/un.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <filesystem>

#include "core/result.hpp"

namespace corvanel::net {

using LocalStream = boost::asio::local::stream_protocol::socket;

struct LocalAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

// A file path of at most 107 bytes without NUL bytes, or (first byte NUL) an
// abstract name of at most 107 bytes. Errors: "paths must not contain
// interior null bytes", "path must be shorter than SUN_LEN", "abstract socket
// name must be shorter than SUN_LEN".
Result<LocalAddress> local_socket_address(const std::filesystem::path& path);

// Connects without a time limit or retry: the first answer the system gives.
// Address errors are those of local_socket_address, before any socket exists;
// system errors come with the system's text.
boost::asio::awaitable<Result<LocalStream>> connect_socket(boost::asio::any_io_executor executor,
                                                            std::filesystem::path path);

}  // namespace corvanel::net
