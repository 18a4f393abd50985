// corvanel attach over a command, against the stand-in computer of
// tests/support (a greeting, the Noise responder, a session with canned
// control replies and a real shell behind its term streams).
#include <netinet/in.h>
#include <pty.h>
#include <pwd.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <thread>

#include "cli/tests/tool_fixture.hpp"
#include "cli/client_profile.hpp"
#include "core/hex.hpp"
#include "core/noise.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/relay_standin.hpp"

namespace corvanel::cli::testing {
namespace {

using namespace std::chrono_literals;

// Polls of 50 ms: 30 s, for a machine loaded by a whole test run.
constexpr int kPolls = 600;

// The tool with a pseudo-terminal as its standard input, and as its standard
// output too unless `output_on_terminal` is false; its errors on a pipe.
ToolRun run_tool_on_terminal(const TempHome& home, std::vector<std::string> args, bool output_on_terminal = true) {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  EXPECT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  std::string redirect = output_on_terminal ? " <\"$TERMINAL\" >\"$TERMINAL\"" : " <\"$TERMINAL\"";
  base::ProcessSpec plan;
  plan.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\"" + redirect, CORVANEL_TOOL};
  plan.argv.insert(plan.argv.end(), args.begin(), args.end());
  plan.env = {{"CORVANEL_HOME", home.paths().home.string()}, {"TERMINAL", name}};
  plan.time_limit = std::chrono::seconds(60);
  auto output = base::run_process_blocking(plan);
  ::close(slave);
  ::close(master);
  EXPECT_TRUE(output.ok());
  if (!output) return {};
  return {output->exit_code, output->stdout_bytes, output->stderr_bytes};
}

class AttachTest : public ::testing::Test {
 protected:
  std::string peer() const { return std::string(CORVANEL_STDIO_PEER) + " --log " + log_path().string(); }
  std::filesystem::path log_path() const { return home_.root() / "peer.log"; }
  std::string log() const { return read_file(log_path()); }

  TempHome home_;
};

TEST_F(AttachTest, ListsTheTerminalsWithoutTheirControlCharacters) {
  auto run = run_tool(home_, {"attach", "--via", peer(), "--list"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "a1  working  sh[2J  /home/me  | tests  [Yes / No]\n"
            "b2  idle     codex  /srv\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(log(), "open {\"kind\":\"control\"}\ncontrol {\"id\":1,\"op\":\"list\"}\n");
}

TEST_F(AttachTest, ReachesTheComputerThroughTheSshCommand) {
  std::filesystem::create_directories(home_.root());
  auto fake_ssh = home_.root() / "fake-ssh";
  // Stands in for ssh: -T -o BatchMode=yes HOST COMMAND runs COMMAND here.
  write_file(fake_ssh, "#!/bin/sh\n[ \"$1 $2 $3 $4\" = '-T -o BatchMode=yes me@box' ] || exit 9\nshift 4\nexec /bin/sh -c \"$1\"\n");
  std::filesystem::permissions(fake_ssh, std::filesystem::perms::owner_all);
  auto run = run_tool(home_, {"attach", "--ssh", "me@box", "--remote-corvaneld", peer(), "--list"}, {},
                      {{"CORVANEL_SSH", fake_ssh.string()}, {"SHELL", "/bin/sh"}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("a1  working")) << run.out;
}

TEST_F(AttachTest, GreetingAndHandshakeFailures) {
  const std::string key(64, 'a');
  struct Case {
    std::string command;
    std::string error;
  };
  const Case cases[] = {
      {"printf 'hi\\n{\"corvanel\":2,\"hostKey\":\"" + key + "\"}\\n'; sleep 5", "the computer runs protocol 2 and this client 1"},
      {"printf '{\"corvanel\":1.0,\"hostKey\":\"" + key + "\"}\\n'; sleep 5", "the computer runs protocol 1.0 and this client 1"},
      {"printf '{\"corvanel\":1,\"hostKey\":\"" + key.substr(1) + "\"}\\n'; sleep 5", "bad greeting from corvaneld"},
      {"printf '{\"corvanel\":\"1\"}\\n'", "`printf '{\"corvanel\":\"1\"}\\n'` ended before corvaneld answered"},
      {"head -c 70000 /dev/zero | tr '\\0' x; sleep 5", "no greeting from corvaneld"},
      {"head -c 40000 /dev/zero | tr '\\0' x; echo; printf '{\"corvanel\":1,\"p\":\"'; head -c 30000 /dev/zero | tr '\\0' y; "
       "printf '\"}\\n'; sleep 5",
       "no greeting from corvaneld"},
      {"printf '{\"corvanel\":1,\"hostKey\":\"" + key + "\"}\\n'; head -c 1 > /dev/null",
       "the computer did not accept this device (or the key is wrong)"},
  };
  for (const auto& c : cases) {
    auto run = run_tool(home_, {"attach", "--via", c.command, "--list"});
    EXPECT_EQ(run.status, 1) << c.command;
    EXPECT_EQ(run.err, "corvanel: " + c.error + "\n") << c.command;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(AttachTest, AnAnswerForAnotherLinkIsARefusal) {
  auto run = run_tool(home_, {"attach", "--via", peer() + " --prologue relay", "--list"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "corvanel: the computer did not accept this device (or the key is wrong)\n");
}

// Events keep arriving, but the request's deadline does not move.
TEST_F(AttachTest, EventsDoNotExtendARequestsDeadline) {
  auto begun = std::chrono::steady_clock::now();
  auto run = run_tool_on_terminal(home_, {"attach", "--via", peer(), "--new", "stall"});
  auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "corvanel: deadline has elapsed\n");
  EXPECT_GE(took, 10s);
  // An event a second that put the deadline off would keep it running to the 60 s limit.
  EXPECT_LT(took, 30s);
}

TEST_F(AttachTest, ARefusedRequestWithoutATextFails) {
  auto run = run_tool_on_terminal(home_, {"attach", "--via", peer(), "--new", "refuse"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "corvanel: request failed\n");
}

// A new terminal is not made on the computer for a tool that could not show it.
TEST_F(AttachTest, ANewTerminalNeedsALocalTerminalFirst) {
  struct Case {
    const char* what;
    ToolRun run;
    std::string error;
  };
  const std::vector<std::string> words = {"attach", "--via", peer(), "--new", "shell"};
  const Case cases[] = {
      {"input on a pipe", run_tool(home_, words), "stdin is not a terminal"},
      {"output on a pipe", run_tool_on_terminal(home_, words, false), "stdout is not a terminal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.run.status, 1) << c.what;
    EXPECT_EQ(c.run.err, "corvanel: " + c.error + "\n") << c.what;
    EXPECT_EQ(c.run.out, "") << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(log_path())) << log();
}

TEST_F(AttachTest, AnInputThatIsNoTerminalIsRefusedAfterTheStreamOpened) {
  // The tool kills its command as it ends, maybe before the stand-in read
  // the open; in a session of its own the stand-in outlives the kill, as a
  // computer at the far end of ssh would, and reads on to the end of input.
  auto run = run_tool(home_, {"attach", "--via", "setsid -w " + peer(), "--term", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "attached; Ctrl-] to quit\ncorvanel: stdin is not a terminal\n");
  // The stand-in computer may write its log after the tool has ended.
  EXPECT_TRUE(daemon::testing::file_contains(log_path(), "open {\"cols\":80,\"kind\":\"term\",\"rows\":24,\"term\":\"1\"}\n"))
      << log();
}

// A real sshd on a loopback port with a throwaway host key, admitting one
// test key; the remote program is the stand-in computer.
TEST_F(AttachTest, ListsAndOpensOverARealSshConnection) {
  std::filesystem::path dir = home_.root() / "ssh";
  std::filesystem::create_directories(dir);
  auto run_program = [](std::vector<std::string> argv) {
    base::ProcessSpec plan;
    plan.argv = std::move(argv);
    auto output = base::run_process_blocking(plan);
    return output && output->success();
  };
  for (const char* name : {"host_key", "client_key"}) {
    ASSERT_TRUE(run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / name).string()}));
  }
  std::filesystem::copy_file(dir / "client_key.pub", dir / "authorized_keys");
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof any;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&any), &length);
  std::string port = std::to_string(ntohs(any.sin_port));
  ::close(probe);
  write_file(dir / "sshd_config", "Port " + port + "\nListenAddress 127.0.0.1\nHostKey " + (dir / "host_key").string() +
                                      "\nAuthorizedKeysFile " + (dir / "authorized_keys").string() +
                                      "\nPidFile " + (dir / "sshd.pid").string() +
                                      "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                      "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n");
  std::filesystem::create_directories("/run/sshd");
  boost::asio::io_context context;
  base::ProcessSpec sshd;
  sshd.argv = {"/usr/sbin/sshd", "-D", "-e", "-f", (dir / "sshd_config").string()};
  auto server = base::Child::start(context.get_executor(), sshd, base::ChildPipes{.in = false, .out = false, .err = false});
  ASSERT_TRUE(server.ok()) << server.error().message;
  bool listening = false;
  for (int i = 0; i < 100 && !listening; ++i) {
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    listening = ::connect(client, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    ::close(client);
    if (!listening) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(listening);

  std::string user = ::getpwuid(::getuid())->pw_name;
  // The tool kills its command as it ends, maybe before ssh passed the open
  // on; in a session of its own ssh outlives the kill and passes on what it
  // was given before its input ended.
  Env env = {{"CORVANEL_SSH", "setsid -w ssh -p " + port + " -i " + (dir / "client_key").string() +
                                  " -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no -o LogLevel=ERROR"}};
  auto listed = run_tool(home_, {"attach", "--ssh", user + "@127.0.0.1", "--remote-corvaneld", peer(), "--list"}, {}, env);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "a1  working  sh[2J  /home/me  | tests  [Yes / No]\nb2  idle     codex  /srv\n");
  // Without a local terminal the attach stops after the terminal stream opened.
  auto opened = run_tool(home_, {"attach", "--ssh", user + "@127.0.0.1", "--remote-corvaneld", peer(), "--term", "t9"}, {}, env);
  EXPECT_EQ(opened.err, "attached; Ctrl-] to quit\ncorvanel: stdin is not a terminal\n");
  EXPECT_TRUE(daemon::testing::file_contains(log_path(), "open {\"cols\":80,\"kind\":\"term\",\"rows\":24,\"term\":\"t9\"}\n"))
      << log();
}

// A real terminal: a tmux pane on a private server runs the attach between
// two `stty -g`, so the settings before and after can be compared.
class AttachInTmux : public AttachTest {
 protected:
  void SetUp() override { start_pane("--via '" + peer() + " --pid " + file("peer.pid") + "' --new shell", "peer$"); }

  // The pane runs `corvanel attach` with these words, for the person at `home`.
  void start_pane(const std::string& attach_words, const std::string& ready,
                  const std::filesystem::path& home = {}) {
    std::filesystem::create_directories(home_.root());
    // A server of its own per test: one killed at the end of the test before
    // can still hold the name while the next one starts.
    static int tests_run = 0;
    server_ = "corvanel-cli-" + std::to_string(::getpid()) + "-" + std::to_string(++tests_run);
    pane_home_ = home.empty() ? home_.paths().home : home;
    // The inner shell writes its own id and becomes the tool, in the foreground.
    std::string attach = std::string("echo $$ > ") + file("tool.pid") + "; exec " + CORVANEL_TOOL + " attach " + attach_words;
    write_file(home_.root() / "attach.sh", attach);
    // What the shell reads once the tool is gone goes to a file: a paste shows whether it came bracketed.
    std::string script = "echo before the attach\nstty -g > " + file("before") + "\nsh " + file("attach.sh") +
                         "\necho \"rc=$?\" > " + file("rc") + "\nstty -g > " + file("after") + "\ncat > " +
                         file("read") + "\n";
    write_file(home_.root() / "run.sh", script);
    tmux({"new-session", "-d", "-x", "100", "-y", "30", "sh " + file("run.sh")});
    ASSERT_TRUE(wait_for_screen(ready)) << screen();
  }
  void TearDown() override { tmux({"kill-server"}); }

  std::string file(const std::string& name) const { return (home_.root() / name).string(); }

  std::string tmux(std::vector<std::string> args) const {
    base::ProcessSpec plan;
    plan.argv = {"tmux", "-L", server_};
    plan.argv.insert(plan.argv.end(), args.begin(), args.end());
    plan.env = {{"CORVANEL_HOME", pane_home_.string()}};
    auto output = base::run_process_blocking(plan);
    return output ? output->stdout_bytes : std::string();
  }
  std::string screen() const { return tmux({"capture-pane", "-p"}); }

  // The remote terminal's first picture replaces what the tool printed, prompt and all.
  bool wait_for_first_picture() const {
    for (int i = 0; i < kPolls; ++i) {
      std::string now = screen();
      if (now.find_first_not_of(" \n") != std::string::npos && now.find("attached; Ctrl-]") == std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  bool wait_for_screen(const std::string& text) const {
    for (int i = 0; i < kPolls; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // The shell makes the file before it writes the line into it: wait for the line's end.
  std::string wait_for_file(const std::string& name) const {
    std::string text;
    for (int i = 0; i < kPolls; ++i) {
      text = read_file(file(name));
      if (!text.empty() && text.back() == '\n') break;
      std::this_thread::sleep_for(50ms);
    }
    return text;
  }
  pid_t pid_in(const std::string& name) const { return std::stoi(wait_for_file(name)); }

  // The pane's modes as the outer tmux keeps them, one word each.
  std::string modes() const {
    return tmux({"display-message", "-p",
                 "alternate=#{alternate_on} cursor=#{cursor_flag} keypad=#{keypad_flag} "
                 "cursor-keys=#{keypad_cursor_flag} mouse=#{mouse_any_flag} mouse-sgr=#{mouse_sgr_flag} "
                 "mouse-utf8=#{mouse_utf8_flag}"});
  }
  bool wait_for_modes(const std::string& want) const {
    for (int i = 0; i < kPolls; ++i) {
      if (modes() == want) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // What a full-screen program turns on, typed into the remote shell.
  void turn_modes_on() {
    tmux({"send-keys", "-l",
          "printf '\\033[?1049h\\033[?1h\\033=\\033[?1000h\\033[?1002h\\033[?1003h\\033[?1005h\\033[?1006h"
          "\\033[?2004h\\033[?25l'; echo full-$((6*7))"});
    tmux({"send-keys", "Enter"});
    ASSERT_TRUE(wait_for_screen("full-42")) << screen();
    ASSERT_TRUE(wait_for_modes(kModesOn)) << modes();
  }

  // The screen from before the program is back, with every mode off; a
  // paste reaches the shell unbracketed.
  void expect_modes_off() {
    EXPECT_EQ(modes(), kModesOff);
    EXPECT_EQ(screen().find("full-42"), std::string::npos) << screen();
    tmux({"set-buffer", "pasted\n"});
    tmux({"paste-buffer", "-p"});
    for (int i = 0; i < kPolls && read_file(file("read")).empty(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(read_file(file("read")), "pasted\n");
  }

  static constexpr const char* kModesOn =
      "alternate=1 cursor=0 keypad=1 cursor-keys=1 mouse=1 mouse-sgr=1 mouse-utf8=1\n";
  static constexpr const char* kModesOff =
      "alternate=0 cursor=1 keypad=0 cursor-keys=0 mouse=0 mouse-sgr=0 mouse-utf8=0\n";

  std::string server_;
  std::filesystem::path pane_home_;
};

// Every way out of the attach leaves the remote program's screen modes.
enum class WayOut { QuitKey, ComputerGone, TerminalEnded, Signal };

class ScreenModesOnTheWayOut : public AttachInTmux, public ::testing::WithParamInterface<WayOut> {};

TEST_P(ScreenModesOnTheWayOut, AreTurnedOff) {
  turn_modes_on();
  std::string rc = "rc=0\n";
  switch (GetParam()) {
    case WayOut::QuitKey:
      tmux({"send-keys", "C-]"});
      break;
    case WayOut::ComputerGone:
      ::kill(pid_in("peer.pid"), SIGKILL);
      break;
    case WayOut::TerminalEnded:
      tmux({"send-keys", "exit", "Enter"});
      break;
    case WayOut::Signal:
      ::kill(pid_in("tool.pid"), SIGTERM);
      rc = "rc=143\n";
      break;
  }
  EXPECT_EQ(wait_for_file("rc"), rc);
  EXPECT_EQ(wait_for_file("after"), read_file(file("before")));
  expect_modes_off();
  EXPECT_NE(screen().find("before the attach"), std::string::npos) << screen();
}

INSTANTIATE_TEST_SUITE_P(Ways, ScreenModesOnTheWayOut,
                         ::testing::Values(WayOut::QuitKey, WayOut::ComputerGone, WayOut::TerminalEnded, WayOut::Signal));

// Keys typed while the remote shell floods the screen: every line of the
// output reaches the screen in order, and the keys reach the shell.
TEST_F(AttachInTmux, KeysAndOutputAtOnceLoseNothing) {
  tmux({"send-keys", "i=0; while [ $i -lt 1500 ]; do echo line$i; i=$((i+1)); done", "Enter"});
  for (const char* key : {"e", "c", "h", "o", " ", "typed-", "$((", "2*3", "))"}) tmux({"send-keys", "-l", key});
  tmux({"send-keys", "Enter"});
  ASSERT_TRUE(wait_for_screen("\ntyped-6")) << screen();
  std::string history = tmux({"capture-pane", "-p", "-S", "-"});
  std::size_t pos = 0;
  for (int i = 0; i < 1500; ++i) {
    std::string line = "line" + std::to_string(i);
    pos = history.find(line, pos);
    while (pos != std::string::npos && pos + line.size() < history.size() && std::isdigit(history[pos + line.size()])) {
      pos = history.find(line, pos + 1);
    }
    ASSERT_NE(pos, std::string::npos) << line << " is missing";
    pos += line.size();
  }
}

TEST_F(AttachInTmux, TypingReachesTheShellAndCtrlBracketLeaves) {
  tmux({"send-keys", "echo hi", "Enter"});
  EXPECT_TRUE(wait_for_screen("\nhi\n")) << screen();
  tmux({"resize-window", "-x", "90", "-y", "25"});
  for (int i = 0; i < 100 && log().find("017b") == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  tmux({"send-keys", "C-]"});
  EXPECT_EQ(wait_for_file("rc"), "rc=0\n");
  EXPECT_EQ(wait_for_file("after"), read_file(file("before")));
  std::string peer_log = log();
  EXPECT_NE(peer_log.find("control {\"agent\":\"shell\",\"cols\":100,\"cwd\":\"\",\"id\":1,\"op\":\"create\",\"rows\":30}\n"),
            std::string::npos)
      << peer_log;
  EXPECT_NE(peer_log.find("open {\"cols\":100,\"kind\":\"term\",\"rows\":30,\"term\":\"t9\"}\n"), std::string::npos);
  EXPECT_NE(peer_log.find("\n006563686f2068690d\n"), std::string::npos) << peer_log;  // 00 "echo hi" CR
  EXPECT_NE(peer_log.find("\n017b22636f6c73223a39302c22726f7773223a32357d\n"), std::string::npos);  // {"cols":90,"rows":25}
}

TEST_F(AttachInTmux, TheComputerGoingAwayRestoresTheTerminal) {
  ::kill(pid_in("peer.pid"), SIGKILL);
  EXPECT_EQ(wait_for_file("rc"), "rc=0\n");
  EXPECT_TRUE(wait_for_screen("\nended")) << screen();
  EXPECT_EQ(wait_for_file("after"), read_file(file("before")));
}

TEST_F(AttachInTmux, SignalsFromOutsideRestoreTheTerminal) {
  ::kill(pid_in("tool.pid"), SIGTERM);
  EXPECT_EQ(wait_for_file("rc"), "rc=143\n");
  EXPECT_EQ(wait_for_file("after"), read_file(file("before")));
}

// The real daemon: `corvaneld run` on a temporary home, reached through
// `corvaneld stdio`, with a shell in a terminal of its own tmux server.
class AttachToTheDaemon : public AttachInTmux {
 protected:
  void SetUp() override {
    daemon_ = daemon_home_.start("daemon", {"run"});
    ASSERT_TRUE(daemon::testing::file_contains(daemon_home_.output("daemon.err"), "corvaneld running"));
    start_pane("--via '" + std::string(CORVANELD_PATH) + " stdio' --new shell", "", daemon_home_.home());
    ASSERT_TRUE(wait_for_first_picture()) << screen();
  }

  daemon::testing::DaemonHome daemon_home_;
  std::unique_ptr<daemon::testing::Process> daemon_;
};

TEST_F(AttachToTheDaemon, TypingReachesTheTerminalAndCtrlBracketLeaves) {
  tmux({"send-keys", "echo h\"\"i", "Enter"});
  EXPECT_TRUE(wait_for_screen("\nhi\n")) << screen();
  tmux({"send-keys", "C-]"});
  EXPECT_EQ(wait_for_file("rc"), "rc=0\n");
  EXPECT_EQ(wait_for_file("after"), read_file(file("before")));

  // The terminal lives on in the daemon, and the list shows it.
  auto listed = run_tool(home_, {"attach", "--via", std::string(CORVANELD_PATH) + " stdio", "--list"}, {},
                         {{"CORVANEL_HOME", daemon_home_.home().string()}});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(std::regex_match(listed.out, std::regex("[0-9a-f]{8}  idle +\\S+  /\\S+\n"))) << listed.out;
}

TEST_F(AttachToTheDaemon, TheDaemonDyingRestoresTheTerminal) {
  tmux({"send-keys", "echo a\"\"live", "Enter"});
  ASSERT_TRUE(wait_for_screen("\nalive\n")) << screen();
  daemon_->signal(SIGKILL);
  EXPECT_EQ(wait_for_file("rc"), "rc=0\n");
  EXPECT_EQ(wait_for_file("after"), read_file(file("before")));
}

class ScreenModesLeavingTheDaemon : public AttachToTheDaemon, public ::testing::WithParamInterface<WayOut> {};

TEST_P(ScreenModesLeavingTheDaemon, AreTurnedOff) {
  turn_modes_on();
  if (GetParam() == WayOut::QuitKey) {
    tmux({"send-keys", "C-]"});
  } else {
    daemon_->signal(SIGKILL);
  }
  EXPECT_EQ(wait_for_file("rc"), "rc=0\n");
  EXPECT_EQ(wait_for_file("after"), read_file(file("before")));
  expect_modes_off();
}

INSTANTIATE_TEST_SUITE_P(Ways, ScreenModesLeavingTheDaemon, ::testing::Values(WayOut::QuitKey, WayOut::ComputerGone));

// Through the relay: the relay stand-in, the real daemon holding its
// standing connection there, `corvanel pair` on the computer's side and
// `corvanel join` and `attach --profile` on this machine's own home.
class ThroughTheRelay : public AttachInTmux {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(daemon_home_.home());
    write_file(daemon_home_.file("config.json"), R"({"relay":")" + relay_.url() +
                                                     R"(","host_id":"h1","host_token":"host secret","dial_token":"dial secret")" +
                                                     (direct_ ? R"(,"direct":true})" : "}"));
    daemon_ = daemon_home_.start("daemon", {"run"});
    ASSERT_TRUE(daemon::testing::file_contains(daemon_home_.output("daemon.err"), "corvaneld running"));
    ASSERT_TRUE(relay_.wait_until([](const corvanel::testing::RelayState& state) { return state.connected("h1"); }));
    std::filesystem::create_directories(home_.paths().home);
  }
  void TearDown() override {
    if (!server_.empty()) AttachInTmux::TearDown();
  }

  // `corvanel pair --no-qr` on the computer, left waiting; its code.
  std::string start_pair() {
    pair_ = std::make_unique<daemon::testing::Process>(
        std::vector<std::string>{CORVANEL_TOOL, "pair", "--no-qr"}, daemon_home_.environment(),
        daemon_home_.output("pair.out"), daemon_home_.output("pair.err"));
    EXPECT_TRUE(daemon::testing::file_contains(daemon_home_.output("pair.out"), "\n"));
    std::string out = read_file(daemon_home_.output("pair.out"));
    return out.substr(0, out.find('\n'));
  }
  ToolRun join(const std::string& code, const std::filesystem::path& profile) {
    return run_tool(home_, {"join", code, "--name", "test phone", "--profile", profile.string()});
  }
  // Pairs this machine's home with the computer; the profile.
  std::filesystem::path paired() {
    auto profile = home_.root() / "profiles" / "box.json";
    auto joined = join(start_pair(), profile);
    EXPECT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(pair_->wait(), 0);
    return profile;
  }

  corvanel::testing::RelayStandin relay_{
      corvanel::testing::RelayStandinOptions{.host_token = "host secret", .dial_token = "dial secret"}};
  bool direct_ = false;  // the computer takes direct paths
  daemon::testing::DaemonHome daemon_home_;
  std::unique_ptr<daemon::testing::Process> daemon_;
  std::unique_ptr<daemon::testing::Process> pair_;
};

TEST_F(ThroughTheRelay, JoinPairsRemembersTheComputerAndTheCodeWorksOnce) {
  std::string code = start_pair();
  ASSERT_TRUE(code.starts_with("corvanel://pair?")) << code;
  auto profile = home_.root() / "profiles" / "box.json";  // a folder that is not there yet
  auto joined = join(code, profile);
  ASSERT_EQ(joined.status, 0) << joined.err;
  std::smatch shown;
  ASSERT_TRUE(std::regex_match(joined.out, shown, std::regex("paired with ([^\n]+)\nnext: corvanel attach --profile (.+) --list\n")))
      << joined.out;
  EXPECT_EQ(shown[2], profile.string());
  EXPECT_EQ(daemon::testing::mode_of(profile), 0600u);
  EXPECT_NE(read_file(profile).find("\"hostName\": \"" + std::string(shown[1]) + "\""), std::string::npos);
  auto saved = read_profile(profile);
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(saved->host_id, "h1");
  EXPECT_EQ(saved->dial_token, "dial secret");

  // The computer's side saw the new device and lists it by this key.
  EXPECT_EQ(pair_->wait(), 0);
  std::string key = hex::encode(noise::Keypair::from_private(saved->device_key)->public_key);
  EXPECT_NE(read_file(daemon_home_.output("pair.out")).find("paired: test phone (key " + key + ")\n"), std::string::npos)
      << read_file(daemon_home_.output("pair.out"));
  daemon::testing::Process listing({CORVANEL_TOOL, "device", "list"}, daemon_home_.environment(),
                                   daemon_home_.output("list.out"), daemon_home_.output("list.err"));
  EXPECT_EQ(listing.wait(), 0);
  EXPECT_EQ(read_file(daemon_home_.output("list.out")), key + "  test phone\n");

  // The code worked once.
  auto other = home_.root() / "other.json";
  auto again = join(code, other);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "corvanel: the computer did not accept the code: it has expired, was already used, or was withdrawn. Run "
            "`corvanel pair` there again\n");
  EXPECT_FALSE(std::filesystem::exists(other));

  // A second join into the same profile keeps its device key.
  auto rejoined = join(start_pair(), profile);
  EXPECT_EQ(rejoined.status, 0) << rejoined.err;
  EXPECT_EQ(read_profile(profile)->device_key, saved->device_key);
}

TEST_F(ThroughTheRelay, AttachWithTheProfileTypesIntoANewShellAndListsIt) {
  auto profile = paired();
  start_pane("--profile " + profile.string() + " --new shell", "");
  ASSERT_TRUE(wait_for_first_picture()) << screen();
  tmux({"send-keys", "echo h\"\"i", "Enter"});
  EXPECT_TRUE(wait_for_screen("\nhi\n")) << screen();
  tmux({"send-keys", "C-]"});
  EXPECT_EQ(wait_for_file("rc"), "rc=0\n");
  EXPECT_EQ(wait_for_file("after"), read_file(file("before")));

  auto listed = run_tool(home_, {"attach", "--profile", profile.string(), "--list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(std::regex_match(listed.out, std::regex("[0-9a-f]{8}  idle +\\S+  /\\S+\n"))) << listed.out;
}

// The same with direct paths turned on at the computer and a relay slow
// enough for a direct path on this machine to beat it.
class DirectThroughTheRelay : public ThroughTheRelay {
 protected:
  DirectThroughTheRelay() { direct_ = true; }
};

TEST_F(DirectThroughTheRelay, AttachKeepsWorkingWhileTheDirectPathComesUpAndWithoutTheRelay) {
  auto profile = paired();
  relay_.set_pass_delay(25ms);
  start_pane("--profile " + profile.string() + " --new shell", "");
  ASSERT_TRUE(wait_for_first_picture()) << screen();
  tmux({"send-keys", "echo h\"\"i", "Enter"});
  ASSERT_TRUE(wait_for_screen("\nhi\n")) << screen();
  // Once the direct path carries the session, a typed line and its echo
  // pass the relay no more (its keep-alives come every 20 s).
  bool direct = false;
  for (int round = 0; round < 60 && !direct; ++round) {
    std::size_t before = relay_.state().passed;
    std::string word = "round-" + std::to_string(round);
    tmux({"send-keys", "echo " + word.substr(0, 3) + "\"\"" + word.substr(3), "Enter"});
    ASSERT_TRUE(wait_for_screen("\n" + word + "\n")) << screen();
    direct = relay_.state().passed == before;
  }
  ASSERT_TRUE(direct) << "the session stayed on the relay";
  // Without the relay's link the terminal goes on over the direct path.
  relay_.close_pair(relay_.state().announced.back(), 1000, "");
  ASSERT_TRUE(relay_.wait_until([](const corvanel::testing::RelayState& state) { return state.pairs == 0; }));
  tmux({"send-keys", "echo aft\"\"er", "Enter"});
  EXPECT_TRUE(wait_for_screen("\nafter\n")) << screen();
  tmux({"send-keys", "C-]"});
  EXPECT_EQ(wait_for_file("rc"), "rc=0\n");
  EXPECT_EQ(wait_for_file("after"), read_file(file("before")));
}

TEST_F(ThroughTheRelay, AttachWithTheRelayOptionsAndAKeyFile) {
  auto profile = paired();
  auto saved = read_profile(profile);
  ASSERT_TRUE(saved.ok());
  auto key_file = home_.root() / "device.key";
  write_file(key_file, hex::encode(saved->device_key) + "\n");
  std::vector<std::string> words = {"attach", "--relay", relay_.url(), "--host", "h1", "--host-key",
                                    hex::encode(saved->host_key), "--dial-token", "dial secret", "--device-key",
                                    key_file.string(), "--list"};
  auto listed = run_tool(home_, words);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "");
  // A key the computer does not list is refused.
  write_file(key_file, std::string(64, '5') + "\n");
  auto refused = run_tool(home_, words);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "corvanel: the computer did not accept this device (or the key is wrong)\n");
}

}  // namespace
}  // namespace corvanel::cli::testing
