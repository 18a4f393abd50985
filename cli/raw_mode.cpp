#include "cli/raw_mode.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/decimal.hpp"
#include "core/utf8.hpp"
#include "daemon/host/system_error.hpp"

extern char** environ;

namespace corvanel::cli {
namespace {

// stty runs in our own process group: a program of another group that
// changes the terminal's settings would be stopped by the terminal.
Result<std::string> stty(std::string_view argument, bool capture) {
  int out[2] = {-1, -1};
  if (capture && ::pipe2(out, O_CLOEXEC) != 0) return daemon::system_error(errno);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::string word(argument);
  char program[] = "stty";
  char* argv[] = {program, word.data(), nullptr};
  pid_t pid = -1;
  int started = ::posix_spawnp(&pid, "stty", &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  std::string printed;
  if (capture) {
    ::close(out[1]);
    char buffer[4096];
    for (ssize_t n; started == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      printed.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
  }
  if (started != 0) return daemon::system_error(started);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return utf8::decode_lossy(printed);
}

std::optional<std::uint16_t> small_number(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  return parse_decimal<std::uint16_t>(word);
}

}  // namespace

RawMode::~RawMode() { restore(); }

void RawMode::restore() {
  if (saved_.empty()) return;
  run_stty(std::exchange(saved_, std::string()));
}

Result<RawMode> enter_raw_mode() {
  auto printed = stty("-g", true);
  if (!printed) return std::move(printed).error();
  std::string saved(utf8::trim(*printed));
  if (saved.empty()) return fail("stdin is not a terminal");
  RawMode mode(std::move(saved));
  run_stty("raw");
  run_stty("-echo");
  return mode;
}

TerminalSize parse_stty_size(std::string_view output) {
  std::uint16_t numbers[2];
  int found = 0;
  std::size_t pos = 0;
  while (found < 2 && pos < output.size()) {
    while (pos < output.size() && utf8::is_white_space(static_cast<unsigned char>(output[pos]))) ++pos;
    std::size_t end = pos;
    while (end < output.size() && !utf8::is_white_space(static_cast<unsigned char>(output[end]))) ++end;
    if (end > pos) {
      if (auto number = small_number(output.substr(pos, end - pos))) numbers[found++] = *number;
    }
    pos = end;
  }
  if (found < 2) return {};
  return {numbers[1], numbers[0]};
}

TerminalSize terminal_size() {
  auto printed = stty("size", true);
  return parse_stty_size(printed ? *printed : std::string());
}

void run_stty(std::string_view argument) { (void)stty(argument, false); }

}  // namespace corvanel::cli
