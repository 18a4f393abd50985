#include "daemon/service/daemon_stop.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "core/decimal.hpp"
#include "core/utf8.hpp"
#include "base/files.hpp"
#include "daemon/host/local_connect.hpp"
#include "daemon/host/log.hpp"
#include "base/system_error.hpp"

namespace corvanel::daemon {
namespace {

constexpr std::string_view kDeleted = " (deleted)";

// The program a process runs; a binary replaced since it started still
// names its old path, marked as deleted.
std::optional<std::filesystem::path> process_program(pid_t pid) {
  std::error_code code;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", code);
  if (code) return std::nullopt;
  std::string text = exe.string();
  if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return std::filesystem::path(text);
}

}  // namespace

std::optional<std::uint32_t> read_pid_file(const std::filesystem::path& path) {
  base::TextRead read = base::read_text_file(path, base::Links::refuse);
  if (!read.ok()) return std::nullopt;
  std::string_view text = utf8::trim(read.text);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  return parse_decimal<std::uint32_t>(text);
}

Result<std::optional<RunningDaemon>> find_running_daemon(const HomePaths& paths) {
  auto listener = attach_listener_pid(paths.home);
  if (!listener) {
    if (daemon_answers(paths.home)) return fail("the process on attach.sock cannot be told");
    return std::optional<RunningDaemon>();
  }
  pid_t pid = *listener;
  // 0 is what a listener in another pid namespace shows; it, and anything
  // negative, would signal a whole group.
  if (pid <= 0) return fail("the process on attach.sock has no process id here");
  base::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.is_open()) return fail("process " + std::to_string(pid) + ": " + base::system_text(errno));
  // Still the listener now that it is held: the id was not reused between.
  if (attach_listener_pid(paths.home) != listener) {
    return fail("the process on attach.sock changed while it was checked");
  }
  auto program = process_program(pid);
  if (!program || program->filename() != "corvaneld") {
    return fail("process " + std::to_string(pid) + " on attach.sock does not run corvaneld");
  }
  auto pid_file = paths.file("corvaneld.pid");
  auto recorded = read_pid_file(pid_file);
  if (!recorded) return fail(pid_file.string() + " does not hold a process id");
  if (*recorded != static_cast<std::uint32_t>(pid)) {
    return fail(pid_file.string() + " names process " + std::to_string(*recorded) + ", but process " +
                std::to_string(pid) + " answers on attach.sock");
  }
  return std::optional<RunningDaemon>(RunningDaemon{pid, std::move(*program), std::move(pidfd)});
}

std::optional<std::filesystem::path> stop_running_daemon(const HomePaths& paths, std::chrono::milliseconds limit) {
  auto found = find_running_daemon(paths);
  if (!found) {
    log_line("the running daemon was left alone: " + found.error().message);
    return std::nullopt;
  }
  if (!*found) return std::nullopt;
  RunningDaemon& daemon = **found;
  if (::syscall(SYS_pidfd_send_signal, daemon.pidfd.get(), SIGTERM, nullptr, 0) != 0) {
    log_line("the running daemon was left alone: process " + std::to_string(daemon.pid) + ": " +
             base::system_text(errno));
    return std::nullopt;
  }
  // Gone means ended, not only deaf: its lock on the home folder is free for
  // the next daemon then.
  pollfd ended{.fd = daemon.pidfd.get(), .events = POLLIN, .revents = 0};
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    int ready = ::poll(&ended, 1, static_cast<int>(left.count()));
    if (ready > 0 || (ready < 0 && errno != EINTR)) break;
  }
  return daemon.program;
}

}  // namespace corvanel::daemon
