#pragma once
// Child processes. run_process_blocking/run_process run a program to its end
// with captured output and an optional time limit; Child is a long-lived
// child with asynchronous pipes. Programs always run from an argument vector
// (a shell only when argv itself names one), in a process group of their own
// that is killed whole on a time limit, on cancellation and when a Child
// handle is dropped.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "base/clock.hpp"
#include "base/wait_queue.hpp"
#include "core/result.hpp"

namespace corvanel::base {

// What to run, where, with which environment and input, and for how long.
struct ProcessSpec {
  enum class EnvMode { Extend, Replace };
  using enum EnvMode;

  std::vector<std::string> argv = {};  // argv[0] is looked up in the child's PATH unless it holds a '/'
  std::optional<std::filesystem::path> cwd = std::nullopt;
  EnvMode env_mode = Extend;  // Extend: ours plus `env`; Replace: `env` only
  std::vector<std::pair<std::string, std::string>> env = {};
  std::string stdin_bytes = {};  // the whole standard input; it ends after them
  std::optional<std::chrono::milliseconds> time_limit = std::nullopt;
  // Times the limit and the grace after it; none: the system's clocks.
  Clock* clock = nullptr;
  // The child reads our standard input (unless given bytes) and stays in our
  // process group, as a program that changes the terminal's settings must:
  // the terminal stops one of another group. Kills then reach it alone.
  bool shares_terminal = false;
};

// How a process ended: its exit status, or the signal that ended it.
struct ExitStatus {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;      // 0 when it exited
  bool success() const { return signal == 0 && exit_code == 0; }
};

// What a finished run_process gives: how it ended and all it wrote.
struct ProcessOutput {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;      // 0 when it exited
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool timed_out = false;  // the time limit ran out and the group was killed
  bool success() const { return !timed_out && signal == 0 && exit_code == 0; }
};

// The first executable regular file named `name` in the folders of a PATH
// value, as a program without a '/' is found; empty entries are skipped.
std::optional<std::string> find_in_path(std::string_view name, std::string_view path);

// Runs the program to its end on the calling thread (on an io_context of its
// own). On the time limit the whole process group gets SIGTERM and, a second
// later, SIGKILL.
Result<ProcessOutput> run_process_blocking(const ProcessSpec& plan);

// The same on the caller's executor; cancelling the wait kills the group.
asio::awaitable<Result<ProcessOutput>> run_process(ProcessSpec plan);

// Starts the program in a process group of its own, reading /dev/null and
// appending both outputs to `output` (created when missing), and leaves it
// running: it is not killed here, and its exit is reaped so that it leaves
// no zombie behind.
Result<void> start_detached(const ProcessSpec& plan, const std::filesystem::path& output);

// Which standard streams of a Child are pipes; the others are /dev/null,
// except a standard error shared with ours when `err_shared` is set (so a
// person sees the child's own messages).
struct ChildPipes {
  bool in = true;
  bool out = true;
  bool err = true;
  bool err_shared = false;
};

// A long-lived child process. Move-only; dropping it kills the child's whole
// process group (SIGKILL) and reaps it on the blocking pool.
class Child {
 public:
  // Starts the program of `plan` (argv, cwd and environment; its stdin bytes
  // and time limit belong to run_process and must be empty).
  static Result<Child> start(asio::any_io_executor executor, const ProcessSpec& plan, ChildPipes pipes = {});

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  int pid() const { return pid_; }

  // The parent's ends of the pipes (closed when not asked for). Closing
  // stdin_pipe() ends the child's input.
  asio::posix::stream_descriptor& stdin_pipe() { return in_; }
  asio::posix::stream_descriptor& stdout_pipe() { return out_; }
  asio::posix::stream_descriptor& stderr_pipe() { return err_; }

  // Waits for the child to end; later calls give the same. The child is
  // reaped only when the handle is dropped, so that the group id stays ours.
  asio::awaitable<Result<ExitStatus>> wait();

  // Sends `signal` to the child's whole process group.
  void kill(int signal = SIGKILL);

 private:
  Child(int pid, bool own_group, int pidfd, asio::posix::stream_descriptor in, asio::posix::stream_descriptor out,
        asio::posix::stream_descriptor err);
  void release();

  int pid_ = -1;
  bool own_group_ = true;  // kills reach the whole group, else the child alone
  std::optional<ExitStatus> status_;
  asio::posix::stream_descriptor exited_;  // the child's pidfd: readable once it ended
  asio::posix::stream_descriptor in_;
  asio::posix::stream_descriptor out_;
  asio::posix::stream_descriptor err_;
};

}  // namespace corvanel::base
