#pragma once
// The real corvaneld binary on a temporary home with a private tmux server:
// processes started with their own environment, output kept in files, and
// everything they leave running stopped at the end.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/host/tests/home_fixture.hpp"
#include "tests/support/process.hpp"
#include "tests/support/processes_with.hpp"

namespace corvanel::daemon::testing {

using namespace std::chrono_literals;

using corvanel::testing::Process;

// A temporary home for the binary with a tmux server of its own.
class DaemonHome {
 public:
  DaemonHome() {
    static std::atomic<int> counter{0};
    tmux_socket_ = "corvanel-daemon-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    std::filesystem::create_directories(home_.root() / "out");
  }
  DaemonHome(const DaemonHome&) = delete;
  DaemonHome& operator=(const DaemonHome&) = delete;
  ~DaemonHome() {
    // A daemon started in the background is stopped by its pid file, and
    // one whose start was still on its way when the test ended (no pid file
    // yet) by the home it names.
    std::string pid = read_file(file("corvaneld.pid"));
    if (!pid.empty() && background_) ::kill(std::stoi(pid), SIGKILL);
    tmux({"kill-server"});
    if (background_) {
      for (pid_t left : corvanel::testing::processes_with("CORVANEL_HOME=" + home().string())) ::kill(left, SIGKILL);
    }
  }

  std::filesystem::path home() const { return home_.paths().home; }
  std::filesystem::path file(const std::string& name) const { return home() / name; }
  const std::string& tmux_socket() const { return tmux_socket_; }
  // Note that a daemon may have been started in the background.
  void expect_background_daemon() { background_ = true; }

  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
    // A variable given again replaces the one here.
    return corvanel::testing::with_entries(
        {"CORVANEL_HOME=" + home().string(), "CORVANEL_TMUX_SOCKET=" + tmux_socket_,
         "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
         "HOME=" + home_.root().string()},
        extra);
  }

  // Starts corvaneld with these arguments; its output goes to out/<name>.out and .err.
  std::unique_ptr<Process> start(const std::string& name, const std::vector<std::string>& args,
                                 const std::vector<std::string>& extra_env = {},
                                 const std::optional<std::filesystem::path>& in = std::nullopt) const {
    std::vector<std::string> argv = {CORVANELD_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Process>(argv, environment(extra_env), output(name + ".out"), output(name + ".err"), in);
  }

  struct Finished {
    std::optional<int> status;
    std::string out;
    std::string err;
  };
  // Runs corvaneld to its end.
  Finished run(const std::string& name, const std::vector<std::string>& args,
               const std::vector<std::string>& extra_env = {}) const {
    auto process = start(name, args, extra_env);
    auto status = process->wait();
    return {status, read_file(output(name + ".out")), read_file(output(name + ".err"))};
  }

  std::filesystem::path output(const std::string& name) const { return home_.root() / "out" / name; }

  // Runs tmux on this home's private server; its exit status.
  int tmux(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/env", "tmux", "-L", tmux_socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    Process process(argv, environment(), output("tmux.out"), output("tmux.err"));
    return process.wait().value_or(-1);
  }

 private:
  TempHome home_;
  std::string tmux_socket_;
  bool background_ = false;
};

// The daemon reads the device list every 2 s from a connection's start:
// the first odd second of the connection from now lies halfway between two
// reads, so a device removed then is cut about 1 s later, wherever the
// test's own steps took it.
inline std::chrono::steady_clock::time_point between_device_checks(std::chrono::steady_clock::time_point connected) {
  auto at = connected + 1s;
  while (at < std::chrono::steady_clock::now()) at += 2s;
  return at;
}

// Waits until the file holds the text.
inline bool file_contains(const std::filesystem::path& path, const std::string& text,
                          std::chrono::milliseconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (read_file(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace corvanel::daemon::testing
