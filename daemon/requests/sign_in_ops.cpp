#include "daemon/requests/sign_in_ops.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "daemon/agent_io/agent_memory.hpp"
#include "daemon/agent_io/screen_reads.hpp"
#include "daemon/agents/agent_driver.hpp"
#include "daemon/agent_io/term_rows.hpp"
#include "daemon/agent_io/terminal_list.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/requests/pane_readings.hpp"
#include "daemon/terminals/tmux_commands.hpp"
#include "daemon/terminals/tmux_run.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// The sign-in programs print long links; a wide window keeps them on one line.
constexpr std::uint16_t kSignInCols = 1000;
constexpr std::uint16_t kSignInRows = 50;
constexpr std::uint64_t kSignInHistoryLines = 200;
constexpr auto kPasteSettle = 120ms;
constexpr int kStatusLooks = 10;
constexpr auto kStatusPause = 20ms;

// Codex counts as signed in only when auth.json changed after this.
std::uint64_t latest_status_update(TerminalTable& statuses, const std::vector<Term>& terms) {
  std::uint64_t latest = 0;
  for (const Term& term : terms) latest = std::max(latest, terminal_status(statuses, term.id).updated_at);
  return latest;
}

// Built outside the coroutine: g++ 12 mishandles aggregates made in one.
TerminalSpec sign_in_plan(const std::string& agent) {
  return TerminalSpec{.name = agent + " login", .cwd = "~", .agent = "login", .target = agent,
                      .cols = kSignInCols, .rows = kSignInRows};
}

}  // namespace

std::optional<Term> find_recent_conversation(const std::vector<Term>& terms, const PaneMap& panes,
                                             std::string_view agent, std::uint64_t now) {
  std::optional<AgentKind> kind = agent_from_key(agent);
  if (kind && !agent_driver(*kind).recent_sign_in_reused) return std::nullopt;
  for (const Term& term : terms) {
    if (!panes.contains(term.id)) continue;
    // A creation after now (the clock stepped back) is less than 899999 ms before it.
    if (term.created_at > now || now - term.created_at <= kRecentSignInMs) return term;
  }
  return std::nullopt;
}

json::object sign_in_value(const SignInScreen& screen) {
  return json::object{{"asks", screen.asks}, {"code", screen.code}, {"end", screen.end},
                      {"said", screen.said}, {"url", screen.url}};
}

asio::awaitable<OpResult> login_op(records::Request request, std::shared_ptr<HostContext> host) {
  HostContext& ctx = *host;
  Sessions& registry = *ctx.sessions;
  auto live = co_await live_terminals(registry);
  if (!live) co_return to_error(live.error());
  std::vector<Term> signing_in = live->terms;
  keep_login_sessions(signing_in, request.agent);

  if (!request.allow) {
    if (auto recent = find_recent_conversation(signing_in, live->panes, request.agent, now_ms())) {
      co_return json::value(json::object{{"term", recent->id}});
    }
  }
  std::filesystem::path codex_home;
  {
    std::lock_guard lock(ctx.data_paths.mutex);
    codex_home = ctx.data_paths.value.codex;
  }
  if (!request.allow) {
    std::uint64_t since = latest_status_update(ctx.terminals, signing_in);
    bool signed_in = co_await agent_sign_in_status(request.agent, codex_home, since, registry.clock());
    if (signed_in) co_return json::value(json::object{{"in", true}});
  }
  for (const Term& old : signing_in) {
    auto killed = co_await kill_terminal(registry, old.id);
    if (!killed) co_return to_error(killed.error());
    forget_terminal(ctx, old.id);
  }
  TerminalSpec plan = sign_in_plan(request.agent);
  auto made = co_await start_terminal_entry(registry, std::move(plan));
  if (!made) co_return to_error(made.error());
  co_await refresh_attention(ctx);
  co_return json::value(json::object{{"term", made->id}});
}

asio::awaitable<OpResult> login_step_op(records::Request request, std::shared_ptr<HostContext> host) {
  auto pane = co_await sign_in_step(host, request.term);
  if (!pane) co_return std::move(pane).error();
  // A pane that just died may not tell its status yet; a success read as a
  // failure, or the reverse, would end the phone's sign-in wrongly.
  for (int look = 0; look < kStatusLooks && pane->dead && !pane->exit_known; ++look) {
    // tmux reaps an ended pane's program only when one of its own children
    // ends; a trivial run-shell is such a child.
    if (look == 0) {
      std::vector<std::string> nudge{"run-shell", "true"};
      (void)co_await tmux::run_tmux(host->sessions->tmux_server(), std::move(nudge));
    }
    co_await host->sessions->clock().sleep_for(kStatusPause);
    pane = co_await sign_in_step(host, request.term);
    if (!pane) co_return std::move(pane).error();
  }
  auto history = co_await tmux::capture_history(*host->sessions, request.term, kSignInHistoryLines);
  if (!history) co_return to_error(history.error());
  // Still no status (the program ended by a signal): a failure.
  int status = pane->exit_known ? pane->exit_status : 1;
  SignInScreen screen = read_sign_in_screen(meaningful_lines(*history), pane->dead, status);
  co_return json::value(sign_in_value(screen));
}

asio::awaitable<OpResult> login_code_op(records::Request request, std::shared_ptr<HostContext> host) {
  auto pane = co_await sign_in_step(host, request.term);
  if (!pane) co_return std::move(pane).error();
  if (pane->dead) co_return fail("the sign-in has ended");
  std::optional<std::string> code = check_sign_in_code(request.text);
  if (!code) co_return fail("that is not a code");
  Sessions& registry = *host->sessions;
  auto pasted = co_await tmux::paste_text(registry, request.term, std::move(*code));
  if (!pasted) co_return to_error(pasted.error());
  co_await registry.clock().sleep_for(kPasteSettle);
  std::vector<std::string> enter{"Enter"};
  auto pressed = co_await tmux::send_keys(registry, request.term, std::move(enter));
  if (!pressed) co_return to_error(pressed.error());
  co_return json::value(nullptr);
}

}  // namespace corvanel::daemon
