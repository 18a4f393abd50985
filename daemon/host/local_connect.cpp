#include "daemon/host/local_connect.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/unique_fd.hpp"

namespace corvanel::daemon {

namespace {

base::UniqueFd connect_attach_socket(const std::filesystem::path& home) {
  auto address = local_socket_address(home / "attach.sock");
  if (!address || address->address.sun_path[0] == '\0') return {};
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.is_open()) return {};
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0) return {};
  return fd;
}

}  // namespace

bool daemon_answers(const std::filesystem::path& home) {
  base::UniqueFd fd = connect_attach_socket(home);
  if (!fd.is_open()) return false;
  timeval limit{.tv_sec = 1, .tv_usec = 0};
  return ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

std::optional<pid_t> attach_listener_pid(const std::filesystem::path& home) {
  base::UniqueFd fd = connect_attach_socket(home);
  if (!fd.is_open()) return std::nullopt;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return std::nullopt;
  if (peer.uid != ::getuid()) return std::nullopt;
  return peer.pid;
}

}  // namespace corvanel::daemon
