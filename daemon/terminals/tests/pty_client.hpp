#pragma once
// A plain tmux client in a pty, as a person's terminal runs it: the
// reference that keystroke benchmarks measure the daemon's paths against.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanel::daemon::testing {

// Reads fd until `needle` shows up in what is read, passing each read to
// `take`; false on the end of the output or after `limit`.
template <class Take>
bool read_until_seen(int fd, std::string_view needle, std::chrono::milliseconds limit, Take take) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string carry;
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    take(buffer, static_cast<std::size_t>(n));
    // The needle may straddle two reads.
    carry.append(buffer, static_cast<std::size_t>(n));
    if (carry.find(needle) != std::string::npos) return true;
    carry.erase(0, carry.size() - std::min(carry.size(), needle.size()));
  }
}

// `tmux ... attach-session -t <target>` in a 120x40 pty.
class PtyClient {
 public:
  explicit PtyClient(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    winsize size{};
    size.ws_col = 120;
    size.ws_row = 40;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      ::setenv("TERM", "xterm-256color", 1);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    // The first screen is drawn before anything is typed.
    drawn_ = pid_ > 0 && read_until_seen(master_, "\x1b[H", std::chrono::seconds(10), [](const char*, std::size_t) {});
  }
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;
  ~PtyClient() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  bool drawn() const { return drawn_; }

  // Types one key and waits for it to come back; the microseconds it took,
  // or nothing when it did not come within 10 s.
  std::optional<double> echo_micros(char key) {
    // What is still coming of an earlier screen.
    pollfd p{master_, POLLIN, 0};
    char drain[65536];
    while (::poll(&p, 1, 0) > 0 && ::read(master_, drain, sizeof drain) > 0) {
    }
    auto typed = std::chrono::steady_clock::now();
    if (::write(master_, &key, 1) != 1) return std::nullopt;
    if (!read_until_seen(master_, std::string_view(&key, 1), std::chrono::seconds(10), [](const char*, std::size_t) {})) {
      return std::nullopt;
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - typed).count();
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool drawn_ = false;
};

// The median and the 99th percentile of the samples, sorting them.
struct Spread {
  double median = 0;
  double p99 = 0;
};
inline Spread spread_of(std::vector<double>& micros) {
  if (micros.empty()) return {};
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

}  // namespace corvanel::daemon::testing
