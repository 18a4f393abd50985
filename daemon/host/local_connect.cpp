#include "daemon/host/local_connect.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/unique_fd.hpp"

namespace corvanel::daemon {

bool daemon_answers(const std::filesystem::path& home) {
  auto address = local_socket_address(home / "attach.sock");
  if (!address || address->address.sun_path[0] == '\0') return false;
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.is_open()) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0) return false;
  timeval limit{.tv_sec = 1, .tv_usec = 0};
  return ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

}  // namespace corvanel::daemon
