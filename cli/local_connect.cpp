#include "cli/local_connect.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "daemon/host/local_socket.hpp"
#include "base/system_error.hpp"

namespace corvanel::cli {

Result<LocalConnection> LocalConnection::open(const std::filesystem::path& path) {
  auto address = daemon::local_socket_address(path);
  if (!address) return std::move(address).error();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::system_error(errno);
  LocalConnection connection(fd);
  int connected;
  do {
    connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) return base::system_error(errno);
  timeval limit{1, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return base::system_error(errno);
  return connection;
}

Result<void> LocalConnection::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::system_error(errno);
    if (n == 0) return fail("the other side stopped reading");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace corvanel::cli
