/*
 * Spawns one program with posix_spawn and follows it by pid until it has been reaped. The
 * constructor builds the environment and arguments and starts the program, wait polls for its end,
 * and the stored status then tells the destructor that there is nothing left to kill. Check
 * started before using the pid, which is -1 after a failed spawn.
 */
#pragma once
// corvanel-desktop started directly by a window test (not through
// WebDriver): its own environment additions and arguments, standard error
// kept in a file, SIGTERM and a bounded wait for its end. Killed if still
// running when dropped.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace corvanel::testing {

class DesktopProcess {
 public:
  DesktopProcess(const std::filesystem::path& binary, std::vector<std::string> args,
                 std::vector<std::pair<std::string, std::string>> env, std::filesystem::path stderr_file)
      : stderr_file_(std::move(stderr_file)) {
    // An inherited entry that `env` also names is left out here instead of standing beside the new
    // one: with HOME=/a inherited and {HOME, /b} given, only HOME=/b is passed on.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      bool replaced = false;
      // The "=" keeps a name from matching a longer one: PATH does not drop PATH_EXTRA=x.
      for (const auto& [name, value] : env) replaced = replaced || entry.starts_with(name + "=");
      if (!replaced) env_text.push_back(entry);
    }
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    // These pointers lead into the strings of env_text, so that vector must not change between
    // here and the spawn.
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{binary.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv[0] is taken as a path, with no search through PATH.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  DesktopProcess(const DesktopProcess&) = delete;
  DesktopProcess& operator=(const DesktopProcess&) = delete;
  ~DesktopProcess() {
    // Once a status is stored the pid has been reaped and the system may give it to another
    // process, so no signal is sent then.
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  std::string stderr_text() const {
    std::ifstream in(stderr_file_);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  void terminate() { ::kill(pid_, SIGTERM); }

  // The wait status once it ended within the time, else nothing.
  std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    // A limit of zero never polls; it only returns a status stored earlier.
    auto until = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < until) {
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return status_;
  }

 private:
  std::filesystem::path stderr_file_;
  pid_t pid_ = -1;
  // The raw value from waitpid, to be read with WIFEXITED and its kin: exit code 1 is stored as
  // 256.
  std::optional<int> status_;
};

}  // namespace corvanel::testing
