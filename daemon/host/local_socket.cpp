#include "daemon/host/local_socket.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/unique_fd.hpp"
#include "base/system_error.hpp"

namespace corvanel::daemon {
namespace {

// bind() under umask 077 on a thread of its own whose file-system context
// (and so its umask) is unshared, so no other thread's files are affected.
int bind_privately(int fd, const LocalAddress& address) {
  int result = 0;
  std::thread binder([&] {
    if (::unshare(CLONE_FS) != 0) {
      result = errno;
      return;
    }
    ::umask(077);
    result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0 ? 0 : errno;
  });
  binder.join();
  return result;
}

}  // namespace

bool peer_is_own_user(LocalStream& stream) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(stream.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == ::geteuid() || peer.uid == 0;
}

Result<LocalAcceptor> bind_local_socket(const boost::asio::any_io_executor& executor,
                                        const std::filesystem::path& path) {
  auto address = local_socket_address(path);
  if (!address) return std::move(address).error();
  bool is_file = address->address.sun_path[0] != '\0';
  if (is_file) ::unlink(path.c_str());  // a stale socket or anything else; failures show at bind

  // Failures name the socket; an abstract name is shown with "@" for its NUL.
  std::filesystem::path shown = is_file ? path : std::filesystem::path("@" + path.native().substr(1));
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.is_open()) return base::file_error(shown, errno);
  if (int code = bind_privately(fd.get(), *address); code != 0) return base::file_error(shown, code);
  if (::listen(fd.get(), SOMAXCONN) != 0) return base::file_error(shown, errno);
  if (is_file && ::chmod(path.c_str(), 0600) != 0) return base::file_error(shown, errno);

  LocalAcceptor acceptor(executor);
  boost::system::error_code code;
  acceptor.assign(boost::asio::local::stream_protocol(), fd.get(), code);
  if (code) return base::file_error(shown, code.value());
  fd.release();  // the acceptor owns it now
  return acceptor;
}

}  // namespace corvanel::daemon
