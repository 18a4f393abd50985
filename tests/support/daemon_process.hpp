#pragma once
// The real corvaneld binary on a temporary home with a private tmux server:
// processes started with their own environment, output kept in files, and
// everything they leave running stopped at the end.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/host/tests/home_fixture.hpp"

extern char** environ;

namespace corvanel::daemon::testing {

using namespace std::chrono_literals;

// One started program; killed (with its process group) when dropped unless
// it has been waited for.
class Process {
 public:
  Process(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::filesystem::path& out,
          const std::filesystem::path& err, const std::optional<std::filesystem::path>& in = std::nullopt) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in ? in->c_str() : "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (pid_ > 0 && !status_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  void signal(int number) const { ::kill(pid_, number); }

  // The exit status once it ended within the time: its code, or 128 + signal.
  std::optional<int> wait(std::chrono::milliseconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int raw = 0;
      pid_t done = ::waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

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
    // A daemon started in the background is stopped by its pid file.
    std::string pid = read_file(file("corvaneld.pid"));
    if (!pid.empty() && background_) ::kill(std::stoi(pid), SIGKILL);
    tmux({"kill-server"});
  }

  std::filesystem::path home() const { return home_.paths().home; }
  std::filesystem::path file(const std::string& name) const { return home() / name; }
  const std::string& tmux_socket() const { return tmux_socket_; }
  // Note that a daemon may have been started in the background.
  void expect_background_daemon() { background_ = true; }

  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = {"CORVANEL_HOME=" + home().string(), "CORVANEL_TMUX_SOCKET=" + tmux_socket_,
                                    "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                    "HOME=" + home_.root().string()};
    // A variable given again replaces the one above.
    for (const std::string& entry : extra) {
      std::string name = entry.substr(0, entry.find('=') + 1);
      auto same = std::find_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      if (same != env.end()) {
        *same = entry;
      } else {
        env.push_back(entry);
      }
    }
    return env;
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
