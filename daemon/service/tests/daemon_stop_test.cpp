// Stopping the daemon of a home folder: the real corvaneld is found by the
// listener of its attach.sock and stopped; a pid file that does not confirm
// it, or a listener that is not corvaneld, gets nobody signalled.
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include "base/unique_fd.hpp"
#include "daemon/host/local_connect.hpp"
#include "daemon/service/daemon_stop.hpp"
#include "tests/support/daemon_process.hpp"

namespace corvanel::daemon {
namespace {

using testing::CapturedStderr;
using testing::DaemonHome;
using testing::read_file;
using testing::write_file;
using namespace std::chrono_literals;

HomePaths paths_of(const DaemonHome& home) { return HomePaths{home.home(), home.tmux_socket()}; }

bool answers_within(const DaemonHome& home, std::chrono::seconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!daemon_answers(home.home())) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The daemon is up once it wrote its pid file and answers.
std::unique_ptr<testing::Process> running_daemon(DaemonHome& home) {
  auto daemon = home.start("daemon", {"run"});
  EXPECT_TRUE(answers_within(home));
  EXPECT_TRUE(testing::file_contains(home.output("daemon.err"), "corvaneld running"));
  return daemon;
}

TEST(DaemonStop, TheRunningDaemonIsFoundAndStopped) {
  DaemonHome home;
  auto daemon = running_daemon(home);
  auto found = find_running_daemon(paths_of(home));
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->pid, daemon->pid());
  EXPECT_EQ((*found)->program, std::filesystem::canonical(CORVANELD_PATH));

  auto stopped = stop_running_daemon(paths_of(home));
  EXPECT_EQ(stopped, std::filesystem::canonical(CORVANELD_PATH));
  // Ended, by the signal that lets it save what it holds.
  EXPECT_EQ(daemon->wait(0s), 0) << testing::read_file(home.output("daemon.err"));
  EXPECT_FALSE(daemon_answers(home.home()));
}

TEST(DaemonStop, NothingAnsweringIsNothingToStop) {
  DaemonHome home;
  std::filesystem::create_directories(home.home());
  write_file(home.file("corvaneld.pid"), std::to_string(::getpid()));
  auto found = find_running_daemon(paths_of(home));
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  EXPECT_EQ(stop_running_daemon(paths_of(home)), std::nullopt);
}

TEST(DaemonStop, APidFileThatDoesNotConfirmTheListenerIsRefused) {
  DaemonHome home;
  auto daemon = running_daemon(home);
  const std::string pid_file = home.file("corvaneld.pid").string();
  const std::string real = std::to_string(daemon->pid());
  struct Case {
    std::string content;
    std::string error;
  };
  const Case cases[] = {
      {"", pid_file + " does not hold a process id"},
      {"garbage", pid_file + " does not hold a process id"},
      {"-" + real, pid_file + " does not hold a process id"},
      {real + "x", pid_file + " does not hold a process id"},
      {"4294967296", pid_file + " does not hold a process id"},
      {"0", pid_file + " names process 0, but process " + real + " answers on attach.sock"},
      {"2147483648", pid_file + " names process 2147483648, but process " + real + " answers on attach.sock"},
      {std::to_string(::getpid()),
       pid_file + " names process " + std::to_string(::getpid()) + ", but process " + real + " answers on attach.sock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(home.file("corvaneld.pid"), c.content);
    auto found = find_running_daemon(paths_of(home));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, c.error);
    CapturedStderr err;
    EXPECT_EQ(stop_running_daemon(paths_of(home), 200ms), std::nullopt);
    EXPECT_EQ(err.text(), "the running daemon was left alone: " + c.error + "\n");
    EXPECT_FALSE(daemon->wait(0ms));
    EXPECT_TRUE(daemon_answers(home.home()));
  }
  // A pid file with a sign and a line feed still names it.
  write_file(home.file("corvaneld.pid"), "+" + real + "\n");
  EXPECT_TRUE(stop_running_daemon(paths_of(home)));
  EXPECT_EQ(daemon->wait(0s), 0);
}

TEST(DaemonStop, AListenerThatIsNotCorvaneldIsLeftAlone) {
  DaemonHome home;
  std::filesystem::create_directories(home.home());
  // This test program listens on attach.sock and the pid file names it: a
  // signal sent here would end the test.
  base::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = home.file("attach.sock").string();
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 8), 0);
  write_file(home.file("corvaneld.pid"), std::to_string(::getpid()));
  auto found = find_running_daemon(paths_of(home));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "process " + std::to_string(::getpid()) + " on attach.sock does not run corvaneld");
  EXPECT_EQ(stop_running_daemon(paths_of(home), 100ms), std::nullopt);
}

TEST(DaemonStop, ThePidFileIsReadAsTheNumberItHolds) {
  DaemonHome home;
  std::filesystem::create_directories(home.home());
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"123", 123},       {" 123\n", 123}, {"+123", 123},         {"4294967295", 4294967295u},
      {"-1", std::nullopt}, {"", std::nullopt}, {"12 3", std::nullopt}, {"0x10", std::nullopt},
      {"++1", std::nullopt},
  };
  for (const auto& [content, expected] : cases) {
    write_file(home.file("corvaneld.pid"), content);
    EXPECT_EQ(read_pid_file(home.file("corvaneld.pid")), expected) << content;
  }
  EXPECT_EQ(read_pid_file(home.file("missing.pid")), std::nullopt);
}

}  // namespace
}  // namespace corvanel::daemon
