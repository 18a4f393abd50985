/*
 * Binds real Unix sockets in a temporary home through bind_local_socket and looks at the result as
 * another process would, by connecting or by the file's type and mode. connects plays the client
 * and leave_stale_socket the killed daemon, both with plain system calls. The io_context only
 * lends its executor and is never run, so no connection is accepted in these tests.
 */
#include "daemon/host/local_socket.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <boost/asio/io_context.hpp>

#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using testing::mode_of;
using testing::ScopedUmask;
using testing::TempHome;

// A blocking client connect, as another program on the computer would do it.
bool connects(const std::filesystem::path& path) {
  auto address = local_socket_address(path);
  if (!address) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Succeeds once the kernel has queued the connection on a listening socket, so no accept is
  // needed. A socket file nobody listens on refuses it.
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length) == 0;
  ::close(fd);
  return ok;
}

// A socket file left behind by a daemon that was killed: bound, then its
// process ended with SIGKILL.
void leave_stale_socket(const std::filesystem::path& path) {
  // SIGKILL lets no cleanup run, so the socket file outlives the child. Waiting for the child
  // makes sure its descriptor is closed before the caller tries the path.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto address = local_socket_address(path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length);
    ::listen(fd, 1);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
}

class BindLocalSocket : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ensure_home_folders(home.paths()).ok()); }
  TempHome home;
  boost::asio::io_context io;
};

TEST_F(BindLocalSocket, ReplacesAStaleSocketFromAKilledDaemon) {
  auto path = home.file("attach.sock");
  leave_stale_socket(path);
  ASSERT_TRUE(std::filesystem::is_socket(path));
  // The old file must refuse connections here, or the last check could not tell the new listener
  // from the old one.
  ASSERT_FALSE(connects(path));
  auto listener = bind_local_socket(io.get_executor(), path);
  ASSERT_TRUE(listener.ok()) << listener.error().message;
  EXPECT_TRUE(connects(path));
}

TEST_F(BindLocalSocket, ReplacesAnyFileAtThePath) {
  auto path = home.file("attach.sock");
  testing::write_file(path, "left over");
  ASSERT_TRUE(bind_local_socket(io.get_executor(), path).ok());
  EXPECT_TRUE(std::filesystem::is_socket(path));
}

TEST_F(BindLocalSocket, OwnerOnlyWhateverTheUmask) {
  for (mode_t mask : {0000, 0022, 0077}) {
    ScopedUmask umask(mask);
    auto path = home.file("attach.sock");
    ASSERT_TRUE(bind_local_socket(io.get_executor(), path).ok());
    // bind alone would give 0777 less the umask, so 0777, 0755 and 0700 for these masks: none of
    // them is 0600 by itself.
    EXPECT_EQ(mode_of(path), 0600u) << "umask " << mask;
    // umask can only be read by setting it; the call returns the mask that was in force before.
    EXPECT_EQ(::umask(mask), mask) << "the process umask must stay as it was";
  }
}

TEST_F(BindLocalSocket, AddressLimits) {
  // The home folder part is padded so that the whole path has the given length.
  auto path_of_length = [&](std::size_t length) {
    std::string prefix = home.paths().home.string() + "/";
    // The subtraction is unsigned, so length must not be below prefix.size(). A 30-byte prefix and
    // length 107 give 77 letters.
    return std::filesystem::path(prefix + std::string(length - prefix.size(), 's'));
  };
  // 107 bytes and the terminating null fill the 108 bytes of sun_path exactly.
  EXPECT_TRUE(bind_local_socket(io.get_executor(), path_of_length(107)).ok());

  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  // The explicit lengths keep the null bytes, where a plain literal would end. The fourth path is
  // 7 + 200 = 207 bytes long but must fail for its null, so that check comes before the length
  // check.
  const Case cases[] = {
      {path_of_length(108), "path must be shorter than SUN_LEN"},
      {path_of_length(300), "path must be shorter than SUN_LEN"},
      {std::string("/tmp/a\0b", 8), "paths must not contain interior null bytes"},
      {std::string("/tmp/a\0", 7) + std::string(200, 'b'), "paths must not contain interior null bytes"},
      {std::string("\0", 1) + std::string(108, 'n'), "abstract socket name must be shorter than SUN_LEN"},
  };
  for (const auto& c : cases) {
    auto bound = bind_local_socket(io.get_executor(), c.path);
    ASSERT_FALSE(bound.ok());
    EXPECT_EQ(bound.error().message, c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(path_of_length(108)));
}

TEST_F(BindLocalSocket, AbstractName) {
  // Abstract names live outside the file system and so outside the temporary home; the process
  // number keeps parallel runs apart.
  std::string name = std::string("\0", 1) + "corvanel-test-" + std::to_string(::getpid());
  auto bound = bind_local_socket(io.get_executor(), name);
  ASSERT_TRUE(bound.ok()) << bound.error().message;
  EXPECT_TRUE(connects(name));
}

TEST_F(BindLocalSocket, FolderThatDoesNotExist) {
  auto bound = bind_local_socket(io.get_executor(), home.file("nowhere/attach.sock"));
  ASSERT_FALSE(bound.ok());
  EXPECT_EQ(bound.error().message, home.file("nowhere/attach.sock").string() + ": No such file or directory");
}

}  // namespace
}  // namespace corvanel::daemon
