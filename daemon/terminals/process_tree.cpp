/*
 * Walks the process tree with repeated pgrep calls, reads single facts about a process from /proc,
 * and signals processes through pidfds. The /proc questions about state, parent and foreground
 * group share one reader of the stat line. A TreeProcess from the walk carries the parent it was
 * seen under, which HeldProcess::open compares with /proc before it hands out a handle.
 */
#include "daemon/terminals/process_tree.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/process.hpp"
#include "core/utf8.hpp"
#include "daemon/terminals/plain_text.hpp"
#include "daemon/terminals/tmux_output.hpp"
#include "daemon/terminals/tmux_run.hpp"

namespace corvanel::daemon {

namespace {

// A pgrep that could not be run looks the same as a process without children. The time limit holds
// for one call, not for the whole walk.
boost::asio::awaitable<std::vector<std::uint32_t>> children_of(std::uint32_t pid) {
  base::ProcessSpec plan;
  plan.argv = {"pgrep", "-P", std::to_string(pid)};
  plan.time_limit = tmux::kCallLimit;
  auto run = co_await base::run_process(std::move(plan));
  if (!run) co_return std::vector<std::uint32_t>{};
  co_return tmux::parse_pids(utf8::decode_lossy(run->stdout_bytes));
}

// Each child's subtree is finished before its next sibling: if 10 has children 11 and 12, and 11
// has 13, the list is 11, 13, 12. The tree can change between calls, so the list is no exact
// snapshot.
boost::asio::awaitable<void> collect(std::uint32_t pid, std::vector<TreeProcess>& list) {
  std::vector<std::uint32_t> children = co_await children_of(pid);
  for (std::uint32_t child : children) {
    list.push_back({child, pid});
    co_await collect(child, list);
  }
}

}  // namespace

boost::asio::awaitable<std::vector<TreeProcess>> descendants(std::uint32_t pid) {
  std::vector<TreeProcess> list;
  co_await collect(pid, list);
  co_return list;
}

namespace {

// The words of /proc/<pid>/stat after the name: state, ppid, ...; none when it is gone.
std::vector<std::string> stat_after_name(std::uint32_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // "pid (name) state ppid ...": the name may hold any byte, so read after its last ")".
  std::size_t close = stat.rfind(')');
  // A file that could not be opened reads as empty text and ends here too.
  if (close == std::string::npos) return {};
  std::vector<std::string> words;
  for (std::string_view word : split_space(std::string_view(stat).substr(close + 1))) words.emplace_back(word);
  return words;
}

}  // namespace

std::optional<std::uint32_t> parent_of(std::uint32_t pid) {
  auto words = stat_after_name(pid);
  if (words.size() < 2) return std::nullopt;
  return parse_u32(words[1]);
}

std::optional<std::uint32_t> foreground_group_of(std::uint32_t pid) {
  // state, ppid, pgrp, session, tty_nr, tpgid: -1 without a terminal.
  auto words = stat_after_name(pid);
  if (words.size() < 6) return std::nullopt;
  // "-1" has a sign parse_u32 does not take, so having no terminal becomes nothing.
  auto group = parse_u32(words[5]);
  if (!group || *group == 0) return std::nullopt;
  return group;
}

std::string command_line_of(std::uint32_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
  // Empty is no proof that the process is gone: zombies and kernel threads have no command line
  // either.
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool process_ended(std::uint32_t pid) {
  auto words = stat_after_name(pid);
  // A zombie ("Z") keeps its /proc entry until it is reaped, so finding the entry does not mean
  // the process still runs.
  return words.empty() || words[0] == "Z" || words[0] == "X";
}

std::optional<HeldProcess> HeldProcess::open(const TreeProcess& process) {
  // A larger id would turn negative in the cast to pid_t.
  if (process.pid == 0 || process.pid > static_cast<std::uint32_t>(INT32_MAX)) return std::nullopt;
  // Opened before the parent is checked, so the check speaks of a process already pinned. If 500
  // was listed under 400 but now belongs to 1, it is refused; so is one whose parent has ended and
  // that was adopted by another.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(process.pid), 0));
  if (fd < 0) return std::nullopt;
  HeldProcess held(fd, process.pid);
  // The id may have been taken by a new process since it was listed.
  if (parent_of(process.pid) != process.parent) return std::nullopt;
  return held;
}

bool HeldProcess::signal(int number) const { return ::syscall(SYS_pidfd_send_signal, fd_.get(), number, nullptr, 0) == 0; }

}  // namespace corvanel::daemon
