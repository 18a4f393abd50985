#include "net/local_socket.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/unique_fd.hpp"

namespace corvanel::net {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kMaxName = sizeof(sockaddr_un{}.sun_path) - 1;

}  // namespace

Result<LocalAddress> local_socket_address(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  LocalAddress out;
  out.address.sun_family = AF_UNIX;
  constexpr auto kPathOffset = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path));
  if (!bytes.empty() && bytes[0] == '\0') {
    if (bytes.size() - 1 > kMaxName) return fail("abstract socket name must be shorter than SUN_LEN");
    std::memcpy(out.address.sun_path, bytes.data(), bytes.size());
    out.length = kPathOffset + static_cast<socklen_t>(bytes.size());
    return out;
  }
  if (bytes.find('\0') != std::string::npos) return fail("paths must not contain interior null bytes");
  if (bytes.size() > kMaxName) return fail("path must be shorter than SUN_LEN");
  std::memcpy(out.address.sun_path, bytes.data(), bytes.size());
  out.length = kPathOffset + static_cast<socklen_t>(bytes.size()) + 1;
  return out;
}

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
  if (!fd.is_open()) co_return fail(std::system_category().message(errno));
  LocalStream stream(executor);
  boost::system::error_code code;
  stream.assign(asio::local::stream_protocol(), fd.get(), code);
  if (code) co_return fail(code.message());
  fd.release();
  auto [connected] = co_await stream.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
  if (connected) co_return fail(connected.message());
  co_return std::move(stream);
}

}  // namespace corvanel::net
