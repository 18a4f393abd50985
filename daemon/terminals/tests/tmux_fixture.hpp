#pragma once
// A private tmux server for tests, and a control-mode client attached to
// one of its sessions through pipes. The server gets a unique socket name
// and is killed when the fixture goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/terminals/control_mode.hpp"

extern char** environ;

namespace corvanel::daemon::testing {

// Runs a program to its end; gives its standard output.
inline std::string run_program(const std::vector<std::string>& args, int* status_out = nullptr) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  if (spawned == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    if (status_out) *status_out = status;
  }
  close(out[0]);
  return text;
}

class TmuxServer {
 public:
  TmuxServer() {
    static std::atomic<int> counter{0};
    socket_ = "corvanel-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  }
  ~TmuxServer() { tmux({"kill-server"}); }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  const std::string& socket() const { return socket_; }

  std::vector<std::string> base_args() const { return {"tmux", "-u", "-L", socket_, "-f", "/dev/null"}; }

  std::string tmux(std::vector<std::string> args, int* status = nullptr) const {
    std::vector<std::string> all = base_args();
    all.insert(all.end(), args.begin(), args.end());
    return run_program(all, status);
  }

  // A detached session "p-<id>" running `command` in a window of the given size.
  void new_session(const std::string& id, int cols, int rows, const std::string& command) const {
    int status = -1;
    tmux({"new-session", "-d", "-s", "p-" + id, "-x", std::to_string(cols), "-y", std::to_string(rows),
          command},
         &status);
    ASSERT_EQ(status, 0) << "tmux new-session failed";
  }

  // Waits until the session's screen shows `text`.
  bool wait_for_screen(const std::string& id, const std::string& text) const {
    for (int i = 0; i < 500; ++i) {
      if (tmux({"capture-pane", "-p", "-t", "=p-" + id + ":"}).find(text) != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }

 private:
  std::string socket_;
};

// "tmux -C attach-session -t =p-<id>" with its input and output as pipes.
class ControlClient {
 public:
  ControlClient(const TmuxServer& server, const std::string& id) {
    // A client that ends early must fail the test with EPIPE, not kill the
    // test program (each case runs in a program of its own).
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = server.base_args();
    for (const char* a : {"-C", "attach-session", "-t"}) args.emplace_back(a);
    args.push_back("=p-" + id);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    read_until([this](const auto&) { return reader_.attached(); });
  }

  ~ControlClient() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  bool started() const { return pid_ > 0; }

  void write(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(input_, text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads until `done` holds for the events read so far, the output ends or
  // the time runs out; gives every event read.
  template <class Done>
  std::vector<TmuxEvent> read_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(events_) && !reader_.ended()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{output_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      std::uint8_t buffer[65536];
      ssize_t n = read(output_, buffer, sizeof buffer);
      if (n <= 0) {
        reader_.finish(events_);
      } else {
        reader_.feed(ByteView(buffer, static_cast<std::size_t>(n)), events_);
      }
    }
    return events_;
  }

  // The events of one read, waiting at most `limit` for output; none on a timeout.
  std::vector<TmuxEvent> read_some(std::chrono::milliseconds limit) {
    std::vector<TmuxEvent> events;
    pollfd p{output_, POLLIN, 0};
    if (reader_.ended() || poll(&p, 1, static_cast<int>(limit.count())) <= 0) return events;
    std::uint8_t buffer[65536];
    ssize_t n = read(output_, buffer, sizeof buffer);
    if (n <= 0) {
      reader_.finish(events);
    } else {
      reader_.feed(ByteView(buffer, static_cast<std::size_t>(n)), events);
    }
    return events;
  }

  // Events read so far are forgotten.
  void forget() { events_.clear(); }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  ControlReader reader_;
  std::vector<TmuxEvent> events_;
};

template <class T>
std::size_t count_of(const std::vector<TmuxEvent>& events) {
  std::size_t n = 0;
  for (const auto& e : events) n += std::holds_alternative<T>(e) ? 1 : 0;
  return n;
}

}  // namespace corvanel::daemon::testing
