#include "daemon/host/local_connect.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/unique_fd.hpp"
#include "daemon/host/system_error.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;

asio::awaitable<Result<LocalStream>> connect_socket(asio::any_io_executor executor, std::filesystem::path path) {
  auto address = local_socket_address(path);
  if (!address) co_return std::move(address).error();
  // The address is copied whole: Asio's path constructor refuses an abstract
  // name of the full 107 bytes.
  LocalStream::endpoint_type endpoint;
  std::memcpy(endpoint.data(), &address->address, address->length);
  endpoint.resize(address->length);
  // Opened here so that the socket is close-on-exec, which Asio's open is not.
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.is_open()) co_return system_error(errno);
  LocalStream stream(executor);
  boost::system::error_code code;
  stream.assign(asio::local::stream_protocol(), fd.get(), code);
  if (code) co_return system_error(code);
  fd.release();
  auto [connected] = co_await stream.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
  if (connected) co_return system_error(connected);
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
