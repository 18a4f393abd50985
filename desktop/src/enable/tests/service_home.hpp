#pragma once
// A daemon home on which the set-up steps run for real: the fake service
// managers of tests/support/service-fakes first on PATH (the fake systemctl
// starts bin/corvaneld of the home on enable and stops it by its pid file on
// disable), an application folder holding the three shipped programs, and
// a user home of its own for the unit and the autostart entry.

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "base/process.hpp"
#include "daemon/host/local_connect.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/service/service_manager.hpp"
#include "tests/support/daemon_process.hpp"

namespace corvanel::desktop::testing {

namespace fs = std::filesystem;
using daemon::testing::DaemonHome;
using daemon::testing::read_file;
using daemon::testing::ScopedEnv;
using namespace std::chrono_literals;

class ServiceHome {
 public:
  ServiceHome()
      : path_("PATH", std::string(SERVICE_FAKES) + ":/usr/bin:/bin"),
        calls_("CORVANEL_FAKE_CALLS", daemon.output("calls").string()),
        state_("CORVANEL_FAKE_STATE", daemon.output("state").string()),
        fail_("CORVANEL_FAKE_FAIL", std::nullopt),
        start_("CORVANEL_FAKE_START", "PATH=/usr/bin:/bin " + (daemon.home() / "bin" / "corvaneld").string() + " start"),
        home_("CORVANEL_HOME", daemon.home().string()),
        socket_("CORVANEL_TMUX_SOCKET", daemon.tmux_socket()),
        service_dir_("CORVANEL_SERVICE_DIR", daemon.output("units").string()),
        service_name_("CORVANEL_SERVICE_NAME", std::nullopt),
        user_("HOME", daemon.output("user").string()),
        config_("XDG_CONFIG_HOME", std::nullopt),
        shell_("SHELL", "/bin/sh") {
    fs::create_directories(daemon.output("state"));
    fs::create_directories(daemon.output("units"));
    fs::create_directories(daemon.output("user"));
    fs::create_directories(app());
    auto tmux = base::find_in_path("tmux", "/usr/bin:/bin");
    if (!tmux) std::abort();
    fs::create_symlink(CORVANELD_PATH, app() / "corvaneld");
    fs::create_symlink(CORVANEL_PATH, app() / "corvanel");
    fs::create_symlink(*tmux, app() / "tmux");
    daemon.expect_background_daemon();
  }
  ServiceHome(const ServiceHome&) = delete;
  ServiceHome& operator=(const ServiceHome&) = delete;
  // The daemon answers on attach.sock a moment before it writes its pid
  // file, by which the home's end stops it: a test that ends in between
  // would leave it running.
  ~ServiceHome() {
    if (!daemon::daemon_answers(daemon.home())) return;
    auto end = std::chrono::steady_clock::now() + 30s;
    while (read_file(daemon.file("corvaneld.pid")).empty() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
    }
  }

  daemon::HomePaths paths() const { return {daemon.home(), daemon.tmux_socket()}; }
  fs::path app() const { return daemon.output("app"); }
  fs::path unit() const { return daemon.output("units") / "corvaneld.service"; }
  fs::path log() const { return daemon.home() / "logs" / "corvaneld.log"; }

  // The service manager's calls since the last look.
  std::string take_calls() const {
    std::string text = read_file(daemon.output("calls"));
    std::error_code ignored;
    fs::remove(daemon.output("calls"), ignored);
    return text;
  }
  // Only the lines of systemctl (a login shell's profile may run others).
  std::string take_systemctl_calls() const {
    std::istringstream lines(take_calls());
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("systemctl ")) kept += line + "\n";
    }
    return kept;
  }

  DaemonHome daemon;

 private:
  ScopedEnv path_, calls_, state_, fail_, start_, home_, socket_, service_dir_, service_name_, user_, config_, shell_;
};

// Waits short: a start that cannot succeed is given up on quickly.
inline const daemon::ServiceWaits kLongWaits{.come_up = 30s, .unload = 1s, .stop = 10s};
inline const daemon::ServiceWaits kShortWaits{.come_up = 2s, .unload = 1s, .stop = 5s};

}  // namespace corvanel::desktop::testing
