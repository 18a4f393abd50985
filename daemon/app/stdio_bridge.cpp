#include "daemon/app/stdio_bridge.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "base/process.hpp"
#include "base/unique_fd.hpp"
#include "base/write_all.hpp"
#include "core/hex.hpp"
#include "core/shell_quote.hpp"
#include "core/utf8.hpp"
#include "daemon/host/host_key.hpp"
#include "daemon/host/local_connect.hpp"
#include "daemon/host/stdio_handover.hpp"
#include "base/system_error.hpp"
#include "daemon/terminals/tmux_server.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Copies until the source ends or either side fails.
void copy_bytes(int from, int to) {
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || base::write_all(to, std::string_view(buffer, static_cast<std::size_t>(n))) != 0) return;
  }
}

// Both copies on threads of their own, with blocking reads and writes (a
// plain file as standard input cannot be waited on). The first copy to end
// ends the bridge; the other is left where it stands, as the process ends.
void bridge(int socket) {
  auto ended = std::make_shared<std::promise<void>>();
  auto first = std::make_shared<std::once_flag>();
  auto finish = [ended, first] { std::call_once(*first, [&] { ended->set_value(); }); };
  std::thread([socket, finish] {
    copy_bytes(STDIN_FILENO, socket);
    finish();
  }).detach();
  std::thread([socket, finish] {
    copy_bytes(socket, STDOUT_FILENO);
    finish();
  }).detach();
  ended->get_future().wait();
}

void blocking(int socket) { ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) & ~O_NONBLOCK); }

// The daemon holds standard input and output now: this process lets go of
// its own copies, so that their ends reach the other side when the daemon's
// do, and stays while the daemon serves them, ending when it closes the socket.
void serve_handed_over(base::UniqueFd socket) {
  int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nothing >= 0) {
    ::dup2(nothing, STDIN_FILENO);
    ::dup2(nothing, STDOUT_FILENO);
    ::close(nothing);
  }
  char byte = 0;
  for (;;) {
    ssize_t n = ::read(socket.get(), &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

}  // namespace

std::string stdio_greeting(const Key& host_public) {
  return R"({"corvanel":1,"hostKey":")" + hex::encode(host_public) + "\"}\n";
}

asio::awaitable<Result<void>> stdio_attach(HomePaths paths, base::Clock& clock) {
  auto executor = co_await asio::this_coro::executor;
  auto path = paths.file("attach.sock");
  auto connected = co_await connect_socket(executor, path);
  if (!connected) {
    if (auto started = start_daemon_background(paths); !started) co_return std::move(started).error();
    auto deadline = clock.now() + 40s;
    while (!connected) {
      co_await clock.sleep_for(200ms);
      connected = co_await connect_socket(executor, path);
      if (!connected && clock.now() > deadline) {
        co_return fail("the daemon did not start; see " + log_file_path(paths).string());
      }
    }
  }
  // Only read: the daemon makes the key, and two makers could disagree.
  auto keys = read_host_key(paths);
  if (!keys) co_return std::move(keys).error();
  std::string greeting = stdio_greeting(keys->public_key);
  if (int code = base::write_all(STDOUT_FILENO, greeting); code != 0) co_return base::system_error(code);

  if (can_hand_over(STDIN_FILENO) && can_hand_over(STDOUT_FILENO)) {
    base::UniqueFd socket(connected->release());
    blocking(socket.get());
    if (hand_over(socket.get(), STDIN_FILENO, STDOUT_FILENO)) {
      serve_handed_over(std::move(socket));
      co_return Result<void>();
    }
    // An older daemon, which closed on what it could not take: copy.
    connected = co_await connect_socket(executor, path);
    if (!connected) co_return std::move(connected).error();
  }
  int socket = connected->release();
  blocking(socket);
  bridge(socket);
  co_return Result<void>();
}

Result<void> start_daemon_background(const HomePaths& paths) {
  if (auto made = ensure_home_folders(paths); !made) return made;
  std::error_code code;
  auto program = std::filesystem::read_symlink("/proc/self/exe", code);
  if (code) return base::file_error("/proc/self/exe", code);
  std::string command = "exec " + shell_quote(utf8::decode_lossy(program.string())) + " run";
  return base::start_detached(base::ProcessSpec{.argv = {login_shell(), "-lc", command}}, log_file_path(paths));
}

}  // namespace corvanel::daemon
