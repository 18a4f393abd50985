#include "daemon/terminals/connect_gate.hpp"

#include "core/utf8.hpp"
#include "daemon/terminals/process_tree.hpp"
#include "daemon/terminals/tmux_output.hpp"
#include "daemon/terminals/tmux_run.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// A killed session's clients are told to go at once and do within
// milliseconds; a client that takes longer is not waited for.
constexpr auto kClientsGoLimit = 2s;
constexpr auto kClientsGoPoll = 5ms;

}  // namespace

asio::awaitable<void> ConnectGate::settle() const {
  // Any command will do; its client is no control client. (Arguments of an
  // awaited call are named first: g++ 12 mishandles temporaries there.)
  std::vector<std::string> arguments = {"list-clients", "-F", ""};
  (void)co_await tmux::run_tmux(server_, std::move(arguments));
}

asio::awaitable<std::vector<std::uint32_t>> ConnectGate::clients_of(const std::string& session) const {
  std::vector<std::string> arguments = {"list-clients", "-t", "=" + session, "-F", "#{client_pid}"};
  auto listed = co_await tmux::run_tmux(server_, std::move(arguments));
  if (!listed || !listed->success()) co_return std::vector<std::uint32_t>{};
  co_return tmux::parse_pids(utf8::decode_lossy(listed->stdout_bytes));
}

asio::awaitable<void> ConnectGate::settle_after(std::vector<std::uint32_t> clients) const {
  auto deadline = clock_.now() + kClientsGoLimit;
  auto all_ended = [&] {
    for (std::uint32_t pid : clients) {
      if (!process_ended(pid)) return false;
    }
    return true;
  };
  while (!all_ended() && clock_.now() < deadline) co_await clock_.sleep_for(kClientsGoPoll);
  co_await settle();
}

}  // namespace corvanel::daemon
