#include "daemon/host/local_connect.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/unique_fd.hpp"
#include "daemon/host/system_error.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;

asio::awaitable<Result<LocalStream>> connect_socket(asio::any_io_executor executor, std::filesystem::path path) {
  auto address = local_socket_address(path);
  if (!address) co_return std::move(address).error();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) co_return system_error(errno);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0 &&
      errno != EINPROGRESS) {
    int code = errno;
    ::close(fd);
    co_return system_error(code);
  }
  LocalStream stream(executor);
  boost::system::error_code code;
  stream.assign(asio::local::stream_protocol(), fd, code);
  if (code) {
    ::close(fd);
    co_return system_error(code);
  }
  auto [waited] = co_await stream.async_wait(LocalStream::wait_write, asio::as_tuple(asio::use_awaitable));
  if (waited) co_return system_error(waited);
  int pending = 0;
  socklen_t length = sizeof pending;
  if (::getsockopt(stream.native_handle(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0) co_return system_error(errno);
  if (pending != 0) co_return system_error(pending);
  co_return std::move(stream);
}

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
