/*
 * Answers which thread a Codex server has active, from a short-lived answer in the terminal's
 * record or by asking over the socket. A lookup first checks that the socket exists, then tries
 * the kept answer, then asks under a time limit and stores the result.
 */
#include "daemon/agent_io/codex/live_lookup.hpp"

#include <chrono>
#include <system_error>

#include "base/blocking.hpp"
#include "base/clock.hpp"
#include "daemon/agents/codex/live.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr auto kAnswerKept = std::chrono::seconds(4);

// The outer optional tells whether a kept answer applies, the inner one is the answer itself. A
// kept "no thread" therefore returns a filled outer optional and spares another request.
std::optional<std::optional<std::string>> kept_answer(HostContext& host, std::string_view term,
                                                      const std::string& cwd, std::uint64_t since) {
  std::lock_guard lock(host.terminals.mutex);
  const TerminalRecord* record = host.terminals.value.find(term);
  if (!record || !record->codex.live) return std::nullopt;
  const CodexLiveThread& kept = *record->codex.live;
  auto now = std::chrono::steady_clock::now();
  // A clock that reads earlier than the answer counts as no time passed.
  bool fresh = now < kept.checked_at || now - kept.checked_at < kAnswerKept;
  if (!fresh || kept.since != since || kept.cwd != cwd) return std::nullopt;
  return kept.thread;
}

// An error from the server becomes "no thread", which the caller keeps like any other answer; only
// a timeout goes unremembered.
asio::awaitable<std::optional<std::string>> ask_server(fs::path socket, std::string cwd) {
  auto thread = co_await codex_live_active_thread(std::move(socket), std::move(cwd));
  if (!thread) co_return std::nullopt;
  co_return std::move(*thread);
}

}  // namespace

void forget_codex_live(HostContext& host, std::string_view term) {
  std::lock_guard lock(host.terminals.mutex);
  if (TerminalRecord* record = host.terminals.value.find(term)) record->codex.live.reset();
}

asio::awaitable<std::optional<std::string>> live_codex_thread(std::shared_ptr<HostContext> host, fs::path socket,
                                                             std::string term, std::string cwd, std::uint64_t since) {
  // File system calls can block, so the check runs on the blocking pool. The socket is copied
  // because it is needed again for the request.
  auto there = [socket] {
    std::error_code error;
    return fs::exists(fs::status(socket, error)) && !error;
  };
  if (!co_await base::run_blocking(std::move(there))) {
    // Forgetting here keeps a server that later appears at the same path from being answered for
    // by the old one.
    forget_codex_live(*host, term);
    co_return std::nullopt;
  }
  if (auto kept = kept_answer(*host, term, cwd, since)) co_return std::move(*kept);
  auto asked = co_await base::timeout(host->sessions->clock(), kCodexActiveThreadLimit, ask_server(socket, cwd));
  if (!asked) co_return std::nullopt;
  {
    std::lock_guard lock(host->terminals.mutex);
    host->terminals.value.of(term).codex.live =
        CodexLiveThread{.cwd = cwd, .thread = *asked, .checked_at = std::chrono::steady_clock::now(), .since = since};
  }
  co_return std::move(*asked);
}

}  // namespace corvanel::daemon
