// `corvaneld service install | status | uninstall` as a person runs them,
// against stand-ins of systemctl and loginctl that record their calls, and
// against this machine's own systemctl, which has no user manager here.
#include <gtest/gtest.h>

#include "daemon/host/local_connect.hpp"
#include "tests/support/daemon_process.hpp"

namespace corvanel::daemon {
namespace {

using testing::DaemonHome;
using testing::read_file;
using namespace std::chrono_literals;

const std::string kLinger =
    "To keep it running while you are logged out, run once: sudo loginctl enable-linger tester\n";
const std::string kInstalled = "corvaneld now starts when you log in, and is running.\n";

// A home with the fakes first on PATH and a folder for their state.
class ServiceHome {
 public:
  ServiceHome() {
    std::filesystem::create_directories(state());
    std::filesystem::create_directories(units());
  }
  std::filesystem::path units() const { return home.output("units"); }
  std::filesystem::path state() const { return home.output("fake-state"); }
  std::filesystem::path calls() const { return home.output("calls"); }
  std::filesystem::path unit() const { return units() / "corvaneld.service"; }

  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = {
        "PATH=" + std::string(SERVICE_FAKES) + ":/usr/bin:/bin",
        "CORVANEL_SERVICE_DIR=" + units().string(),
        "CORVANEL_FAKE_CALLS=" + calls().string(),
        "CORVANEL_FAKE_STATE=" + state().string(),
        // What systemd would run: the daemon, started in the background.
        "CORVANEL_FAKE_START=PATH=/usr/bin:/bin " + std::string(CORVANELD_PATH) + " start",
        "USER=tester",
        "SHELL=/bin/sh",
    };
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  DaemonHome::Finished run(const std::string& name, const std::vector<std::string>& args,
                           const std::vector<std::string>& extra = {}) {
    return home.run(name, args, env(extra));
  }
  // The calls recorded since the last look.
  std::string take_calls() {
    std::string text = read_file(calls());
    std::filesystem::remove(calls());
    return text;
  }
  std::optional<std::uint32_t> pid() const {
    std::string text = read_file(home.file("corvaneld.pid"));
    if (text.empty()) return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(text));
  }

  DaemonHome home;
};

std::string status_text(const ServiceHome& s, bool installed, bool known, bool running) {
  return "start at login: " + (installed ? "installed (" + s.unit().string() + ")" : std::string("not installed")) +
         "\nknown to the service manager: " + (known ? "yes" : "no") +
         "\ndaemon: " + (running ? "running" : "not running") + "\nlog: " + s.home.file("logs/corvaneld.log").string() +
         "\n";
}

TEST(ServiceCommand, InstallStatusAndUninstall) {
  ServiceHome s;
  s.home.expect_background_daemon();
  auto status = s.run("status", {"service", "status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, status_text(s, false, false, false));
  EXPECT_EQ(s.take_calls(), "systemctl --user is-enabled corvaneld\n");

  auto installed = s.run("install", {"service", "install"});
  ASSERT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.out, kInstalled + kLinger);
  EXPECT_EQ(s.take_calls(),
            "systemctl --user daemon-reload\n"
            "systemctl --user stop corvaneld\n"
            "systemctl --user enable --now corvaneld\n"
            "loginctl show-user tester --property=Linger\n");
  EXPECT_EQ(testing::mode_of(s.unit()), 0644u);
  std::string unit = read_file(s.unit());
  EXPECT_NE(unit.find("ExecStart=\"/bin/sh\" -lc \"exec '" + std::filesystem::canonical(CORVANELD_PATH).string() +
                      "' run\"\nEnvironment=\"CORVANEL_HOME=" + s.home.home().string() +
                      "\"\nEnvironment=\"CORVANEL_TMUX_SOCKET=" + s.home.tmux_socket() + "\"\nRestart=on-failure\n"),
            std::string::npos)
      << unit;
  EXPECT_TRUE(daemon_answers(s.home.home()));

  status = s.run("status", {"service", "status"});
  EXPECT_EQ(status.out, status_text(s, true, true, true));
  s.take_calls();

  auto removed = s.run("uninstall", {"service", "uninstall"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "removed; corvaneld no longer starts at login. Open terminals and your data were left alone.\n");
  // The unit file is there: no need to ask.
  EXPECT_EQ(s.take_calls(),
            "systemctl --user disable --now corvaneld\n"
            "systemctl --user daemon-reload\n");
  EXPECT_FALSE(std::filesystem::exists(s.unit()));
  EXPECT_EQ(s.run("status", {"service", "status"}).out, status_text(s, false, false, false));

  auto again = s.run("uninstall-again", {"service", "uninstall"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "it was not installed\n");
}

TEST(ServiceCommand, InstallReplacesTheRunningDaemon) {
  ServiceHome s;
  s.home.expect_background_daemon();
  auto old = s.home.start("old", {"run"}, s.env());
  ASSERT_TRUE(testing::file_contains(s.home.output("old.err"), "corvaneld running"));
  auto old_pid = s.pid();

  auto installed = s.run("install", {"service", "install"}, {"CORVANEL_FAKE_LINGER=yes"});
  ASSERT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.out, kInstalled);
  // The old daemon ended on the signal; the one the service manager started answers.
  EXPECT_EQ(old->wait(0s), 0);
  EXPECT_TRUE(daemon_answers(s.home.home()));
  EXPECT_NE(s.pid(), old_pid);
}

TEST(ServiceCommand, AFailedStartBringsTheOldDaemonBack) {
  struct Case {
    std::string fail;
    std::string error;
  };
  const Case cases[] = {
      {"daemon-reload", "systemctl --user is not usable here: fake systemctl: daemon-reload failed"},
      {"enable", "systemctl could not start corvaneld: fake systemctl: enable failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    ServiceHome s;
    s.home.expect_background_daemon();
    auto old = s.home.start("old", {"run"}, s.env());
    ASSERT_TRUE(testing::file_contains(s.home.output("old.err"), "corvaneld running"));
    auto old_pid = s.pid();

    auto installed = s.run("install", {"service", "install"}, {"CORVANEL_FAKE_FAIL=" + c.fail});
    EXPECT_EQ(installed.status, 1);
    EXPECT_EQ(installed.out, "");
    EXPECT_EQ(installed.err, "corvaneld: " + c.error + "\n");
    EXPECT_TRUE(std::filesystem::exists(s.unit()));
    EXPECT_EQ(old->wait(0s), 0);
    // Started again in the background, as `corvaneld start` does.
    auto end = std::chrono::steady_clock::now() + 30s;
    while (!(daemon_answers(s.home.home()) && s.pid() && s.pid() != old_pid) &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(daemon_answers(s.home.home()));
    EXPECT_NE(s.pid(), old_pid);
  }
}

TEST(ServiceCommand, ThisMachinesSystemctlHasNoUserManager) {
  if (!std::filesystem::exists("/usr/bin/systemctl")) GTEST_SKIP() << "no systemctl here";
  DaemonHome home;
  auto units = home.output("units");
  auto installed = home.run("install", {"service", "install"},
                            {"CORVANEL_SERVICE_DIR=" + units.string(), "DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR="});
  EXPECT_EQ(installed.status, 1);
  EXPECT_EQ(installed.err.rfind("corvaneld: systemctl --user is not usable here: ", 0), 0u) << installed.err;
  EXPECT_GT(installed.err.size(), std::string("corvaneld: systemctl --user is not usable here: \n").size());
  EXPECT_TRUE(std::filesystem::exists(units / "corvaneld.service"));
}

TEST(ServiceCommand, AnUnknownStepIsAUsageError) {
  DaemonHome home;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"service"}, {"service", "restart"}}) {
    auto ran = home.run("service", args);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "corvaneld: usage: corvaneld service install | uninstall | status\n");
  }
}

}  // namespace
}  // namespace corvanel::daemon
