// The corvaneld binary itself, on a temporary home with a private tmux
// server: the commands' texts and statuses, one daemon per home folder
// however they are started, SIGTERM, and the stdio bridge with and without
// a running daemon.
#include <gtest/gtest.h>

#include "core/hex.hpp"
#include "daemon/app/command_line.hpp"
#include "daemon/host/host_key.hpp"
#include "daemon/host/local_socket.hpp"
#include "tests/support/daemon_process.hpp"

#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <sstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace corvanel::daemon {
namespace {

using namespace std::chrono_literals;

using testing::DaemonHome;
using testing::file_contains;
using testing::read_file;
using testing::write_file;

const std::string kRunning = "corvaneld running; public key ";
const std::string kLocalOnly = " (no relay configured: local access only)\n";

std::string usage_error(const std::string& first_line) {
  return "corvaneld: " + first_line + "\n" + std::string(kDaemonUsage) + "\n";
}

TEST(DaemonBinary, UsageAndVersion) {
  DaemonHome home;
  auto version = home.run("version", {"--version", "extra"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "corvaneld 0.1.4\n");
  for (std::string help : {"-h", "--help", "help"}) {
    auto shown = home.run("help", {help});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, kDaemonUsage);
  }
  EXPECT_EQ(kDaemonUsage.size(), 1337u);
  for (std::string word : {"Run", "-help", "--versions", "team_init"}) {
    auto refused = home.run("unknown", {word});
    EXPECT_EQ(refused.status, 1) << word;
    EXPECT_EQ(refused.err, usage_error("unknown command " + word)) << word;
    EXPECT_EQ(refused.out, "");
  }
  auto service = home.run("service", {"service"});
  EXPECT_EQ(service.status, 1);
  EXPECT_EQ(service.err, "corvaneld: usage: corvaneld service install | uninstall | status\n");
}

TEST(DaemonBinary, InitWritesTheConfigurationAndInfoPrintsIt) {
  DaemonHome home;
  auto no_info = home.run("info-before", {"info"});
  EXPECT_EQ(no_info.status, 1);
  EXPECT_EQ(no_info.err.rfind("corvaneld: cannot read " + home.file("config.json").string() + " (", 0), 0u)
      << no_info.err;

  auto init = home.run("init", {"init", "--relay", "wss://relay.example/", "--token", "tok", "--host-id", "h1",
                                "--dial-token", "dial", "--account-key", " " + std::string(64, 'a') + " "});
  ASSERT_EQ(init.status, 0) << init.err;
  std::string key = read_file(home.file("keys/host.json"));
  ASSERT_FALSE(key.empty());
  std::string public_hex = key.substr(key.find("\"public\": \"") + 11, 64);
  EXPECT_EQ(init.out, "host id:    h1\npublic key: " + public_hex +
                          "\nphones signed in to your account can connect without scanning a code\n");
  EXPECT_EQ(read_file(home.file("config.json")), "{\n"
                                                 "  \"relay\": \"wss://relay.example/\",\n"
                                                 "  \"host_id\": \"h1\",\n"
                                                 "  \"host_token\": \"tok\",\n"
                                                 "  \"dial_token\": \"dial\",\n"
                                                 "  \"account_key\": \" " + std::string(64, 'a') + " \"\n"
                                                 "}");
  auto info = home.run("info", {"info", "ignored"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out, "host id:    h1\npublic key: " + public_hex + "\nrelay:      wss://relay.example\n");

  // A second init keeps only `direct` of the old configuration.
  std::string text = read_file(home.file("config.json"));
  write_file(home.file("config.json"), text.substr(0, text.size() - 2) + ",\n  \"direct\": true\n}");
  auto again = home.run("init-again", {"init", "--token", "--relay", "wss://other"});
  ASSERT_EQ(again.status, 0) << again.err;
  std::string host_id = again.out.substr(12, 16);
  EXPECT_EQ(host_id.size(), 16u);
  EXPECT_TRUE(hex::decode(host_id));
  EXPECT_EQ(read_file(home.file("config.json")), "{\n"
                                                 "  \"relay\": \"wss://other\",\n"
                                                 "  \"host_id\": \"" + host_id + "\",\n"
                                                 "  \"host_token\": \"--relay\",\n"
                                                 "  \"direct\": true\n"
                                                 "}");
}

TEST(DaemonBinary, InitRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"init", "--token", "t", "--relay"}, usage_error("--relay is required")},
      {{"init", "--relay", "wss://r"}, usage_error("--token is required")},
      {{"init", "--relay", "wss://r", "--token", "team.abc"}, "corvaneld: team computers require team-init\n"},
      {{"init", "--relay", "wss://r", "--token", "t", "--account-key", std::string(63, 'a')},
       "corvaneld: --account-key takes 64 hex characters\n"},
      {{"init", "--relay", "wss://r", "--token", "t", "--account-key", std::string(65, 'a')},
       "corvaneld: --account-key takes 64 hex characters\n"},
      {{"init", "--relay", "wss://r", "--token", "t", "--account-key", std::string(64, 'g')},
       "corvaneld: --account-key takes 64 hex characters\n"},
      // The token would go in the clear: the run refuses such a relay at every try.
      {{"init", "--relay", "ws://relay.example.net", "--token", "t"},
       "corvaneld: a relay token goes only over wss:// (ws://relay.example.net)\n"},
      {{"init", "--relay", "ws://192.0.2.7:8080/", "--token", "t"},
       "corvaneld: a relay token goes only over wss:// (ws://192.0.2.7:8080/)\n"},
  };
  for (const auto& c : cases) {
    DaemonHome home;
    auto refused = home.run("init", c.args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, c.err);
    EXPECT_FALSE(std::filesystem::exists(home.file("config.json")));
  }
  DaemonHome team;
  std::filesystem::create_directories(team.home());
  write_file(team.file("config.json"), R"({"relay":"r","host_id":"h","host_token":"team.x","team_id":""})");
  auto refused = team.run("init", {"init", "--relay", "wss://r", "--token", "t"});
  EXPECT_EQ(refused.err, "corvaneld: this computer belongs to a team; cannot overwrite its configuration\n");
  for (std::string token : {"team", "Team.x"}) {
    DaemonHome home;
    EXPECT_EQ(home.run("init", {"init", "--relay", "wss://r", "--token", token}).status, 0) << token;
  }
  for (std::string relay : {"ws://127.0.0.1:9000", "ws://localhost:9000/", "ws://[::1]:9000"}) {
    DaemonHome home;
    EXPECT_EQ(home.run("init", {"init", "--relay", relay, "--token", "t"}).status, 0) << relay;
  }
}

TEST(DaemonBinary, RunsOncePerHomeAndStopsOnSigterm) {
  for (int signal : {SIGTERM, SIGINT}) {
    DaemonHome home;
    ASSERT_EQ(home.tmux({"new-session", "-d", "-s", "kept", "sleep 600"}), 0);
    auto daemon = home.start("daemon", {});
    ASSERT_TRUE(file_contains(home.output("daemon.err"), kRunning));
    std::string err = read_file(home.output("daemon.err"));
    EXPECT_EQ(err.rfind(kRunning, 0), 0u) << err;
    EXPECT_EQ(err.substr(kRunning.size() + 64), kLocalOnly);
    EXPECT_EQ(read_file(home.file("corvaneld.pid")), std::to_string(daemon->pid()));
    EXPECT_EQ(testing::mode_of(home.file("attach.sock")), 0600u);
    EXPECT_EQ(testing::mode_of(home.file("corvaneld.sock")), 0600u);

    auto second = home.run("second", {"run"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err,
              "corvaneld: another corvaneld is already running (socket " + home.file("corvaneld.sock").string() +
                  " is live)\n");

    daemon->signal(signal);
    EXPECT_EQ(daemon->wait(), 0);
    EXPECT_EQ(home.tmux({"has-session", "-t", "kept"}), 0);  // terminals outlive the daemon
  }
}

TEST(DaemonBinary, AFifoInPlaceOfTheSettingsLeavesSigtermWorking) {
  DaemonHome home;
  std::filesystem::create_directories(home.home());
  std::filesystem::permissions(home.home(), std::filesystem::perms::owner_all);
  // Released only after the waits below have given up.
  testing::FifoInPlace fifo(home.file("settings.json"), 90s);
  auto daemon = home.start("daemon", {});
  ASSERT_TRUE(file_contains(home.output("daemon.err"), kRunning));
  // Each tick saves the agent states after it has read the settings.
  ASSERT_TRUE(file_contains(home.file("status.json"), R"({"v":1,)"));
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait(1s), 0);
}

TEST(DaemonBinary, OfTwoDaemonsStartedAtOnceExactlyOneRuns) {
  DaemonHome home;
  for (int round = 0; round < 20; ++round) {
    std::string a = "a" + std::to_string(round);
    std::string b = "b" + std::to_string(round);
    auto first = home.start(a, {"run"});
    auto second = home.start(b, {"run"});
    // The loser stops by itself; the winner runs until it is told to stop.
    std::optional<int> first_status, second_status;
    auto end = std::chrono::steady_clock::now() + 30s;
    while (!first_status && !second_status && std::chrono::steady_clock::now() < end) {
      first_status = first->wait(0ms);
      second_status = second->wait(0ms);
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_NE(first_status.has_value(), second_status.has_value()) << "round " << round;
    bool first_lost = first_status.has_value();
    auto& winner = first_lost ? second : first;
    EXPECT_EQ(first_lost ? first_status : second_status, 1);
    std::string loser_err = read_file(home.output((first_lost ? a : b) + ".err"));
    EXPECT_NE(loser_err.find("another corvaneld is already running"), std::string::npos) << loser_err;
    ASSERT_TRUE(file_contains(home.output((first_lost ? b : a) + ".err"), kRunning));
    EXPECT_FALSE(winner->wait(100ms)) << "the winner stopped";
    winner->signal(SIGTERM);
    EXPECT_EQ(winner->wait(), 0);
  }
}

TEST(DaemonBinary, AStaleSocketIsReplaced) {
  DaemonHome home;
  std::filesystem::create_directories(home.home());
  {
    boost::asio::io_context io;
    auto hooks = bind_local_socket(io.get_executor(), home.file("corvaneld.sock"));
    ASSERT_TRUE(hooks.ok());
  }
  write_file(home.file("corvaneld.pid"), "999999");
  auto daemon = home.start("daemon", {"run"});
  ASSERT_TRUE(file_contains(home.output("daemon.err"), kRunning));
  EXPECT_EQ(read_file(home.file("corvaneld.pid")), std::to_string(daemon->pid()));
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait(), 0);
}

TEST(DaemonBinary, StdioStartsTheDaemonWhenNothingAnswers) {
  for (std::string shell : {"SHELL=", "SHELL=sh", "SHELL=/bin/sh"}) {
    DaemonHome home;
    home.expect_background_daemon();
    auto bridge = home.run("stdio", {"stdio"}, {shell});
    EXPECT_EQ(bridge.status, 0) << shell << bridge.err;
    ASSERT_TRUE(file_contains(home.file("logs/corvaneld.log"), kRunning)) << shell;
    std::string log = read_file(home.file("logs/corvaneld.log"));
    std::string key = log.substr(log.find(kRunning) + kRunning.size(), 64);
    EXPECT_EQ(bridge.out, "{\"corvanel\":1,\"hostKey\":\"" + key + "\"}\n") << shell;

    // Now one answers: the bridge connects at once and starts nothing.
    auto again = home.run("stdio-again", {"stdio"}, {shell});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, bridge.out);
    std::string after = read_file(home.file("logs/corvaneld.log"));
    EXPECT_EQ(after, log) << "a second daemon was started";
  }
}

TEST(DaemonBinary, StdioFromAProgramPathWithAQuote) {
  DaemonHome home;
  home.expect_background_daemon();
  auto folder = home.home().parent_path() / "it's here";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(CORVANELD_PATH, folder / "corvaneld");
  std::vector<std::string> argv = {(folder / "corvaneld").string(), "stdio"};
  testing::Process bridge(argv, home.environment(), home.output("quoted.out"), home.output("quoted.err"));
  EXPECT_EQ(bridge.wait(60s), 0) << read_file(home.output("quoted.err"));
  EXPECT_EQ(read_file(home.output("quoted.out")).rfind("{\"corvanel\":1,\"hostKey\":\"", 0), 0u);
  EXPECT_TRUE(file_contains(home.file("logs/corvaneld.log"), kRunning));
}

// A stand-in daemon's next connection: a five-byte hello read into `heard`,
// "world!" answered, then the connection closed.
void answer_one_hello(auto& listener, std::string& heard) {
  boost::system::error_code code;
  auto stream = listener.accept(code);
  if (code) return;
  char buffer[5];
  boost::asio::read(stream, boost::asio::buffer(buffer), code);
  heard.assign(buffer, sizeof buffer);
  boost::asio::write(stream, boost::asio::buffer(std::string_view("world!")), code);
}

TEST(DaemonBinary, TheBridgeCopiesBothWays) {
  DaemonHome home;
  ASSERT_TRUE(ensure_home_folders(HomePaths{home.home(), home.tmux_socket()}).ok());
  auto keys = load_host_key(HomePaths{home.home(), home.tmux_socket()});
  ASSERT_TRUE(keys.ok());
  // A stand-in for the daemon: reads "hello", answers, closes.
  boost::asio::io_context io;
  auto listener = bind_local_socket(io.get_executor(), home.file("attach.sock"));
  ASSERT_TRUE(listener.ok());
  std::string heard;
  std::thread daemon([&] { answer_one_hello(*listener, heard); });
  auto fifo = home.output("stdin");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened first (read-write never waits for a peer), so the child's open
  // does not wait; it stays open, so the bridge ends by the daemon's close.
  int in = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(in, 0);
  auto bridge = home.start("bridge", {"stdio"}, {}, fifo);
  ASSERT_EQ(::write(in, "hello", 5), 5);
  EXPECT_EQ(bridge->wait(), 0);
  daemon.join();
  ::close(in);
  EXPECT_EQ(heard, "hello");
  EXPECT_EQ(read_file(home.output("bridge.out")),
            R"({"corvanel":1,"hostKey":")" + hex::encode(keys->public_key) + "\"}\nworld!");
}

// Pipes as standard input and output, and a daemon from before the hand-over
// (a stand-in that reads the first frame as a hello it cannot take, and
// closes): the bridge connects again and copies.
TEST(DaemonBinary, TheBridgeCopiesWhenTheDaemonDoesNotTakeItsPipes) {
  DaemonHome home;
  ASSERT_TRUE(ensure_home_folders(HomePaths{home.home(), home.tmux_socket()}).ok());
  auto keys = load_host_key(HomePaths{home.home(), home.tmux_socket()});
  ASSERT_TRUE(keys.ok());
  boost::asio::io_context io;
  auto listener = bind_local_socket(io.get_executor(), home.file("attach.sock"));
  ASSERT_TRUE(listener.ok());
  std::string refused, heard;
  // A bridge that does not come again fails the test rather than holding it.
  auto comes = [&] {
    pollfd waiting{listener->native_handle(), POLLIN, 0};
    return ::poll(&waiting, 1, 20000) == 1;
  };
  std::thread daemon([&] {
    boost::system::error_code code;
    {
      auto first = listener->accept(code);
      if (code) return;
      char frame[5];
      boost::asio::read(first, boost::asio::buffer(frame), code);
      refused.assign(frame, sizeof frame);
    }
    if (comes()) answer_one_hello(*listener, heard);
  });
  // Both ends opened here first (read-write never waits for a peer), so the
  // child's opens do not wait.
  auto in_fifo = home.output("stdin");
  auto out_fifo = home.output("stdout");
  ASSERT_EQ(::mkfifo(in_fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(out_fifo.c_str(), 0600), 0);
  int in = ::open(in_fifo.c_str(), O_RDWR);
  int out = ::open(out_fifo.c_str(), O_RDWR);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  testing::Process bridge({CORVANELD_PATH, "stdio"}, home.environment(), out_fifo, home.output("bridge.err"), in_fifo);
  ASSERT_EQ(::write(in, "hello", 5), 5);
  EXPECT_EQ(bridge.wait(), 0) << bridge.stderr_text();
  daemon.join();
  ::close(in);
  std::string greeting = R"({"corvanel":1,"hostKey":")" + hex::encode(keys->public_key) + "\"}\n";
  std::string written(greeting.size() + 6, '\0');
  std::size_t got = 0;
  // This side holds a writer too, so a short output would never end: poll.
  pollfd ready{out, POLLIN, 0};
  while (got < written.size() && ::poll(&ready, 1, 10000) == 1) {
    ssize_t n = ::read(out, written.data() + got, written.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(out);
  EXPECT_EQ(refused, std::string("\0\0\0\1S", 5));
  EXPECT_EQ(heard, "hello");
  EXPECT_EQ(written, greeting + "world!");
}

TEST(DaemonBinary, StartStartsTheDaemonWhenNothingAnswers) {
  DaemonHome home;
  home.expect_background_daemon();
  auto start = home.run("start", {"start"});
  EXPECT_EQ(start.status, 0);
  EXPECT_EQ(start.out + start.err, "");
  EXPECT_TRUE(file_contains(home.file("logs/corvaneld.log"), kRunning));
}

TEST(DaemonBinary, InfoMakesTheKeyWhenItIsMissing) {
  DaemonHome home;
  std::filesystem::create_directories(home.home());
  write_file(home.file("config.json"), R"({"relay":"wss://r//","host_id":"h","host_token":"t"})");
  auto info = home.run("info", {"info"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(std::filesystem::exists(home.file("keys/host.json")));
  EXPECT_NE(info.out.find("\nrelay:      wss://r\n"), std::string::npos) << info.out;
}

TEST(DaemonBinary, TheBridgeOnlyReadsTheHostKey) {
  DaemonHome home;
  std::filesystem::create_directories(home.home());
  boost::asio::io_context io;
  auto listener = bind_local_socket(io.get_executor(), home.file("attach.sock"));
  ASSERT_TRUE(listener.ok());
  auto bridge = home.run("stdio", {"stdio"});
  EXPECT_EQ(bridge.status, 1);
  EXPECT_EQ(bridge.out, "");
  EXPECT_EQ(bridge.err, "corvaneld: this computer has no key yet; start corvaneld first\n");
  EXPECT_FALSE(std::filesystem::exists(home.file("keys/host.json")));
}

// Files that cannot be used, even by root: a folder or a symbolic-link loop
// where a file should be. Every failure names its file.
TEST(DaemonBinary, FileErrorsNameTheFile) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string file;
    bool loop;  // else a folder with something inside
    std::string error;
  };
  const Case cases[] = {
      {"info, key a folder", {"info"}, "keys/host.json", false, ": Is a directory"},
      {"run, key a loop", {"run"}, "keys/host.json", true, ": Too many levels of symbolic links"},
      {"run, lock a folder", {"run"}, "corvaneld.lock", false, ": Is a directory"},
      {"run, pid file a folder", {"run"}, "corvaneld.pid", false, ": Is a directory"},
      {"run, saved terminals a loop", {"run"}, "state.json", true, ": Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DaemonHome home;
    std::filesystem::create_directories(home.file("keys"));
    write_file(home.file("config.json"), R"({"relay":"ws://127.0.0.1:9","host_id":"h","host_token":"t"})");
    auto path = home.file(c.file);
    if (c.loop) {
      std::filesystem::create_symlink(path, path);
    } else {
      std::filesystem::create_directories(path / "inside");
    }
    auto failed = home.run("failed", c.args);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "corvaneld: " + path.string() + c.error + "\n");
  }
}

// Without HOME the home folder comes from the user database: here that of
// the user nobody, whose home does not exist.
TEST(DaemonBinary, WithoutHomeTheUserDatabaseGivesTheHomeFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const passwd* nobody = ::getpwuid(65534);
  ASSERT_NE(nobody, nullptr);
  std::string config = std::string(nobody->pw_dir) + "/.corvanel/config.json";
  if (std::filesystem::exists(config)) GTEST_SKIP() << config << " exists here";
  DaemonHome home;
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   CORVANELD_PATH,     "info"};
  testing::Process info(argv, {"PATH=/usr/bin:/bin"}, home.output("info.out"), home.output("info.err"));
  EXPECT_EQ(info.wait(), 1);
  EXPECT_EQ(read_file(home.output("info.err")),
            "corvaneld: cannot read " + config + " (No such file or directory); run `corvaneld init` first\n");
}

// The daemon takes the hard descriptor limit as its soft one.
TEST(DaemonBinary, RunRaisesTheDescriptorLimit) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  if (old.rlim_max <= 256) GTEST_SKIP() << "the hard limit is already small";
  DaemonHome home;
  // Started with a small soft limit, which it inherits.
  rlimit small{256, old.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);
  auto daemon = home.start("daemon", {"run"});
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(file_contains(home.output("daemon.err"), kRunning));
  std::string limits = read_file("/proc/" + std::to_string(daemon->pid()) + "/limits");
  std::istringstream lines(limits);
  std::string open_files;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Max open files")) open_files = line;
  }
  std::istringstream fields(open_files.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, std::to_string(old.rlim_max)) << open_files;
  EXPECT_EQ(hard, std::to_string(old.rlim_max)) << open_files;
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait(), 0);
}

TEST(DaemonBinary, StartDoesNothingWhenTheDaemonAnswers) {
  DaemonHome home;
  auto daemon = home.start("daemon", {"run"});
  ASSERT_TRUE(file_contains(home.output("daemon.err"), kRunning));
  auto start = home.run("start", {"start"});
  EXPECT_EQ(start.status, 0);
  EXPECT_EQ(start.out, "");
  EXPECT_EQ(start.err, "");
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(home.file("logs/corvaneld.log")));
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait(), 0);
}

}  // namespace
}  // namespace corvanel::daemon
