// The launchd and Run-value branches of install and uninstall, and the
// waits of every kind, against stand-ins of launchctl, reg and id that
// record their calls. These managers do not exist here; their commands do.
#include <gtest/gtest.h>

#include "daemon/host/local_connect.hpp"
#include "daemon/service/service_manager.hpp"
#include "tests/support/daemon_process.hpp"

namespace corvanel::daemon {
namespace {

using testing::DaemonHome;
using testing::read_file;
using testing::ScopedEnv;

const ServiceWaits kShort{.come_up = 30s, .unload = 1s, .stop = 5s};

class ServiceManager : public ::testing::Test {
 protected:
  ServiceManager()
      : path_("PATH", std::string(SERVICE_FAKES) + ":/usr/bin:/bin"),
        calls_("CORVANEL_FAKE_CALLS", home.output("calls").string()),
        state_("CORVANEL_FAKE_STATE", home.output("state").string()),
        uid_("CORVANEL_FAKE_UID", "501"),
        fail_("CORVANEL_FAKE_FAIL", std::nullopt),
        start_("CORVANEL_FAKE_START", std::nullopt),
        corvanel_home_("CORVANEL_HOME", home.home().string()),
        socket_("CORVANEL_TMUX_SOCKET", home.tmux_socket()),
        shell_("SHELL", "/bin/sh") {
    std::filesystem::create_directories(home.output("state"));
    home.expect_background_daemon();
  }

  ServiceFile service(ServiceKind kind, std::filesystem::path program = CORVANELD_PATH) {
    ServiceSetup setup{
        .env = {{"CORVANEL_HOME", home.home().string()}},
        .folder = home.output("entries"),
        .paths = paths(),
        .program = std::move(program),
        .shell = "/bin/sh",
        .user_home = home.output("user"),
        .kind = kind,
    };
    return *service_file(setup);
  }
  HomePaths paths() const { return HomePaths{home.home(), home.tmux_socket()}; }
  // The calls since the last look; with a prefix, only the lines that begin
  // with it (a login shell's profile may run `id` too).
  std::string take_calls(std::string_view only = "") {
    std::istringstream lines(read_file(home.output("calls")));
    std::filesystem::remove(home.output("calls"));
    std::string text;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(only)) text += line + "\n";
    }
    return text;
  }
  // What a service manager would start: the daemon, in the background,
  // on a PATH without the fake id.
  void starts_the_daemon() {
    ::setenv("CORVANEL_FAKE_START", ("PATH=/usr/bin:/bin " + std::string(CORVANELD_PATH) + " start").c_str(), 1);
  }

  DaemonHome home;

 private:
  ScopedEnv path_, calls_, state_, uid_, fail_, start_, corvanel_home_, socket_, shell_;
};

TEST_F(ServiceManager, LaunchdInstallAndUninstall) {
  starts_the_daemon();
  ServiceFile agent = service(ServiceKind::launchd);
  ASSERT_TRUE(service_install(agent, paths(), kShort));
  EXPECT_EQ(take_calls(),
            "id -u\n"
            "launchctl print gui/501/com.corvanel.corvaneld\n"
            "launchctl enable gui/501/com.corvanel.corvaneld\n"
            "launchctl bootstrap gui/501 " + agent.path.string() + "\n");
  EXPECT_EQ(read_file(agent.path), agent.text);
  EXPECT_EQ(testing::mode_of(agent.path), 0644u);
  EXPECT_TRUE(daemon_answers(home.home()));
  EXPECT_EQ(linger_advice(agent), std::nullopt);

  // Over a loaded agent: booted out first, the running daemon stopped.
  auto installed = service_install(agent, paths(), kShort);
  ASSERT_TRUE(installed) << installed.error().message;
  std::string calls = take_calls();
  EXPECT_EQ(calls.substr(0, calls.find("launchctl enable")),
            "id -u\n"
            "launchctl print gui/501/com.corvanel.corvaneld\n"
            "launchctl bootout gui/501/com.corvanel.corvaneld\n"
            "launchctl print gui/501/com.corvanel.corvaneld\n");

  auto removed = service_uninstall(agent, paths(), kShort);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(std::filesystem::exists(agent.path));
}

TEST_F(ServiceManager, LaunchdFailures) {
  ServiceFile agent = service(ServiceKind::launchd);
  ::setenv("CORVANEL_FAKE_FAIL", "bootstrap", 1);
  auto loaded = service_install(agent, paths(), kShort);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message,
            "launchctl could not load " + agent.path.string() + ": fake launchctl: bootstrap failed");

  ::setenv("CORVANEL_FAKE_UID", "", 1);
  auto no_user = service_install(agent, paths(), kShort);
  ASSERT_FALSE(no_user);
  EXPECT_EQ(no_user.error().message, "cannot tell the user id");
  EXPECT_FALSE(service_query(agent));
  EXPECT_EQ(service_uninstall(agent, paths(), kShort).error().message, "cannot tell the user id");
}

TEST_F(ServiceManager, RunValueInstallAndUninstall) {
  std::filesystem::create_directories(home.home());
  testing::write_file(home.file("desktop-owner"), "");
  ServiceFile value = service(ServiceKind::registry);
  auto installed = service_install(value, paths(), kShort);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(take_calls("reg "), "reg add HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v corvaneld /t REG_SZ /d \"" +
                              std::string(CORVANELD_PATH) + "\" start /f\n");
  EXPECT_EQ(read_file(value.path), "\"" + std::string(CORVANELD_PATH) + "\" start");
  EXPECT_FALSE(std::filesystem::exists(home.file("desktop-owner")));
  // The program of the value was run with `start`.
  EXPECT_TRUE(daemon_answers(home.home()));
  EXPECT_EQ(service_status_text(value, paths()),
            "start at login: installed (" + value.path.string() + ")\nknown to the service manager: yes\n"
            "daemon: running\nlog: " + home.file("logs/corvaneld.log").string());

  auto removed = service_uninstall(value, paths(), kShort);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_EQ(take_calls("reg "),
            "reg query HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v corvaneld\n"
            "reg delete HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v corvaneld /f\n");
  EXPECT_FALSE(daemon_answers(home.home()));
  EXPECT_FALSE(std::filesystem::exists(value.path));
  auto again = service_uninstall(value, paths(), kShort);
  EXPECT_FALSE(*again);
}

TEST_F(ServiceManager, RunValueFailures) {
  const std::filesystem::path program = std::string(SERVICE_FAKES) + "/start-program";
  ::setenv("CORVANEL_FAKE_FAIL", "add", 1);
  auto added = service_install(service(ServiceKind::registry, program), paths(), kShort);
  EXPECT_EQ(added.error().message, "the entry to start at login could not be written: fake reg: add failed");

  ::setenv("CORVANEL_FAKE_FAIL", "program", 1);
  auto started = service_install(service(ServiceKind::registry, program), paths(), kShort);
  EXPECT_EQ(started.error().message, "the daemon could not be started");

  // The program ran but no daemon came up.
  ::unsetenv("CORVANEL_FAKE_FAIL");
  take_calls();
  auto silent = service_install(service(ServiceKind::registry, program), paths(), {.come_up = 300ms});
  EXPECT_EQ(silent.error().message,
            "installed, but the daemon did not come up; see " + home.file("logs/corvaneld.log").string());
  EXPECT_NE(take_calls().find("start-program start\n"), std::string::npos);
}

TEST_F(ServiceManager, AnOldDaemonWhoseProgramIsGoneIsNotStartedAgain) {
  // A daemon run from a program that was removed since, as an update does.
  auto old_program = home.output("old") / "corvaneld";
  std::filesystem::create_directories(old_program.parent_path());
  std::filesystem::copy_file(CORVANELD_PATH, old_program);
  testing::Process old({old_program.string(), "run"}, home.environment(), home.output("old.out"),
                       home.output("old.err"));
  ASSERT_TRUE(testing::file_contains(home.output("old.err"), "corvaneld running"));
  std::filesystem::remove(old_program);

  ::setenv("CORVANEL_FAKE_FAIL", "daemon-reload", 1);
  auto installed = service_install(service(ServiceKind::systemd), paths(), kShort);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message,
            "systemctl --user is not usable here: fake systemctl: daemon-reload failed; the daemon that was running "
            "could not be started again: cannot run " + old_program.string() + ": no such file or directory");
  EXPECT_EQ(old.wait(0s), 0);
}

TEST_F(ServiceManager, AnEntryThatStartsNoProgramTouchesNothing) {
  ServiceFile missing = service(ServiceKind::systemd, home.output("no-such-corvaneld"));
  auto installed = service_install(missing, paths(), kShort);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, home.output("no-such-corvaneld").string() + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(missing.path));
  EXPECT_EQ(take_calls(), "");
}

TEST_F(ServiceManager, AMissingServiceManagerCannotBeRun) {
  ScopedEnv bare("PATH", home.output("empty").string());
  auto installed = service_install(service(ServiceKind::systemd), paths(), kShort);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "cannot run systemctl: not found");
  EXPECT_EQ(linger_advice(service(ServiceKind::systemd)),
            "To keep it running while you are logged out, run once: sudo loginctl enable-linger " +
                std::string(std::getenv("USER") ? std::getenv("USER") : ""));
  EXPECT_EQ(run_captured({"systemctl"}).error().message, "cannot run systemctl: not found");
}

}  // namespace
}  // namespace corvanel::daemon
