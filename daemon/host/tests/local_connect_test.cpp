// Connecting to the home folder's sockets: address limits, stale files,
// and a listener that never reads still answering.
#include "daemon/host/local_connect.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "base/tests/run_until_done.hpp"
#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using base::testing::run_until_done;
using testing::TempHome;

// Drives the connect to its end on the calling thread, so these tests need no background thread.
Result<LocalStream> connect_now(boost::asio::io_context& io, const std::filesystem::path& path) {
  return run_until_done(io, connect_socket(io.get_executor(), path));
}

// Pads the file name so that the whole path has exactly `length` bytes: a folder of 30 bytes and
// the slash leave 76 for a length of 107. The length must not be below folder plus slash, or the
// subtraction wraps.
std::filesystem::path of_length(const std::filesystem::path& folder, std::size_t length) {
  std::string path = folder.string() + "/";
  path += std::string(length - path.size(), 's');
  return path;
}

TEST(LocalConnect, AddressLimits) {
  TempHome home;
  std::filesystem::create_directories(home.paths().home);
  boost::asio::io_context io;
  // A socket address holds 108 bytes, one of them for the closing zero, so 107 is the longest file
  // path. "No such file" shows that the length passed and the system was really asked.
  auto fits = connect_now(io, of_length(home.paths().home, 107));
  ASSERT_FALSE(fits.ok());
  EXPECT_EQ(fits.error().message, "No such file or directory");
  struct Case {
    std::string path;
    std::string error;
  };
  // The lengths are given explicitly because a string built from a literal would otherwise stop at
  // the first zero byte. The third path is both too long and has a zero inside, which fixes which
  // error wins. The last is an abstract name of 109 bytes, one too many.
  const Case cases[] = {
      {of_length(home.paths().home, 108).string(), "path must be shorter than SUN_LEN"},
      {std::string("/tmp/a\0b", 8), "paths must not contain interior null bytes"},
      {std::string("/tmp/a\0", 7) + std::string(200, 'b'), "paths must not contain interior null bytes"},
      {std::string(1, '\0') + std::string(108, 'n'), "abstract socket name must be shorter than SUN_LEN"},
  };
  for (const auto& c : cases) {
    auto connected = connect_now(io, c.path);
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error().message, c.error);
  }
}

TEST(LocalConnect, AStaleSocketFileDoesNotAnswerAndStays) {
  TempHome home;
  ASSERT_TRUE(ensure_home_folders(home.paths()).ok());
  boost::asio::io_context io;
  auto path = home.file("attach.sock");
  EXPECT_FALSE(daemon_answers(home.paths().home));
  EXPECT_FALSE(connect_now(io, path).ok());
  {
    auto acceptor = bind_local_socket(io.get_executor(), path);
    ASSERT_TRUE(acceptor.ok());
  }  // closed: the file is left behind as a killed daemon leaves it
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(daemon_answers(home.paths().home));
  // The file exists but no process listens on it, so the error differs from that of a missing
  // file.
  auto refused = connect_now(io, path);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Connection refused");
  // Neither the probe nor the failed connect may delete the file.
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(LocalConnect, ReachesNamesOfTheFullLengthAndStaysPrivateToExec) {
  TempHome home;
  std::filesystem::create_directories(home.paths().home);
  boost::asio::io_context io;
  // A leading zero byte makes the name abstract: it lives outside the file system and is shared by
  // the whole machine, so the process id keeps parallel runs apart.
  std::string abstract = std::string(1, '\0') + "corvanel-test-" + std::to_string(::getpid());
  // An abstract name needs no closing zero, so it may fill all 108 bytes where a file path stops
  // at 107.
  abstract += std::string(108 - abstract.size(), 'n');
  for (const std::filesystem::path& path : {std::filesystem::path(abstract), of_length(home.paths().home, 107)}) {
    auto acceptor = bind_local_socket(io.get_executor(), path);
    ASSERT_TRUE(acceptor.ok()) << acceptor.error().message;
    auto connected = connect_now(io, path);
    ASSERT_TRUE(connected.ok()) << connected.error().message;
    // The flag closes the socket on exec, so a program started later does not inherit the
    // connection.
    EXPECT_NE(::fcntl(connected->native_handle(), F_GETFD) & FD_CLOEXEC, 0);
  }
}

TEST(LocalConnect, AListenerThatNeverReadsAnswers) {
  TempHome home;
  ASSERT_TRUE(ensure_home_folders(home.paths()).ok());
  boost::asio::io_context io;
  auto acceptor = bind_local_socket(io.get_executor(), home.file("attach.sock"));
  ASSERT_TRUE(acceptor.ok());
  // Nothing here ever accepts. The system completes a connect as soon as the socket listens and
  // has room in its queue, so the probe must not wait for a reply.
  EXPECT_TRUE(daemon_answers(home.paths().home));
  auto connected = connect_now(io, home.file("attach.sock"));
  EXPECT_TRUE(connected.ok());
}

}  // namespace
}  // namespace corvanel::daemon
