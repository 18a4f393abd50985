#include "daemon/requests/fork_ops.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/blocking.hpp"
#include "core/ascii.hpp"
#include "daemon/agent_io/live_conversation.hpp"
#include "daemon/agent_io/queue_store.hpp"
#include "daemon/agent_io/term_rows.hpp"
#include "daemon/agent_io/terminal_list.hpp"
#include "daemon/agents/codex/live.hpp"
#include "daemon/agents/codex/models.hpp"
#include "daemon/agents/codex/screen.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/history/screen_readers.hpp"
#include "daemon/history/sent_message.hpp"
#include "daemon/terminals/lifecycle.hpp"
#include "daemon/terminals/tmux_commands.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJobFailed = "background task failed";

constexpr std::string_view kUnconfirmed =
    "could not confirm the current conversation; reopen it and try again when idle";
constexpr std::string_view kThreadUnconfirmed = "the current Codex thread cannot be confirmed; reopen the picker";
constexpr std::string_view kNotNow = "finish the current turn, queue or draft before changing Codex settings";
constexpr std::uint64_t kForkHistoryLines = 200;

bool agent_busy(HostContext& host, std::string_view term) {
  AgentState state = terminal_status(host.terminals, term).state;
  return records::is_busy(state);
}

bool same_conversation(const LiveConversation& a, const LiveConversation& b) {
  return a.agent == b.agent && a.session == b.session && a.since == b.since && a.cwd == b.cwd &&
         a.managed == b.managed && a.topic == b.topic;
}

// Jobs and plans are built outside the coroutines: g++ 12 mishandles
// aggregates made inside one.
auto confirm_job(AgentDataPaths paths, const LiveConversation& live, std::string screen,
                 const records::Request& request) {
  history::ExpectedRow expected{request.anchor, request.text};
  return [paths = std::move(paths), hint = conversation_hint(live), screen = std::move(screen),
          expected = std::move(expected)] {
    return history::find_message_conversation_by_id(paths, hint, screen, expected);
  };
}

auto pair_check_job(AgentDataPaths paths, const records::Request& request) {
  return [paths = std::move(paths), model = request.model, effort = request.effort] {
    return check_codex_pair(paths, model, effort);
  };
}

TerminalSpec fork_plan(const LiveConversation& live, const records::Request& request, std::string args) {
  TerminalSpec plan{.cwd = live.cwd, .agent = request.agent, .cols = request.cols, .rows = request.rows};
  plan.launch = LaunchOptions{.args = std::move(args), .preset = {}};
  return plan;
}

}  // namespace

std::optional<LiveConversation> keep_target_if_agent_idle(std::optional<LiveConversation> live,
                                                          std::string_view agent, bool busy) {
  if (!live || busy || agent_key(live->agent) != agent) return std::nullopt;
  return live;
}

std::optional<LiveConversation> keep_target_if_unchanged(std::optional<LiveConversation> live,
                                                         const LiveConversation& expected, bool busy) {
  if (!live || busy || !same_conversation(*live, expected)) return std::nullopt;
  return live;
}

std::optional<LiveConversation> keep_codex_thread_if_current(std::optional<LiveConversation> live,
                                                             std::string_view term, std::string_view target) {
  if (!live || !agent_driver(live->agent).live_settings || !live->confirmed || live->session.empty() ||
      codex_target_text(term, live->session) != target) {
    return std::nullopt;
  }
  return live;
}

Result<std::string> fork_arguments(std::string_view agent, std::string_view id) {
  // The id goes into a shell command line: nothing but a plain id passes.
  if (!ascii::is_simple_id(id) || !ascii::is_alnum(id.front())) return fail("invalid conversation ID");
  std::optional<AgentKind> kind = agent_from_key(agent);
  if (!kind || agent_driver(*kind).fork_args == nullptr) return fail("this agent does not support forking");
  return agent_driver(*kind).fork_args(id);
}

asio::awaitable<OpResult> fork_op(records::Request request, std::shared_ptr<HostContext> host) {
  HostContext& ctx = *host;
  std::shared_ptr<base::AsyncMutex> lock = send_lock_for(ctx, request.term);
  base::AsyncMutex::Guard held = co_await lock->lock();

  auto found = co_await current_conversation(host, request.term);
  if (!found) co_return std::move(found).error();
  std::optional<LiveConversation> live =
      keep_target_if_agent_idle(std::move(*found), request.agent, agent_busy(ctx, request.term));
  if (!live) co_return fail(std::string(kUnconfirmed));

  auto history = co_await tmux::capture_history(*ctx.sessions, request.term, kForkHistoryLines);
  if (!history) co_return to_error(history.error());

  auto confirm = confirm_job(data_paths_of(ctx), *live, std::move(*history), request);
  auto confirmed = co_await base::run_blocking_or_fail(std::move(confirm), kJobFailed);
  if (!confirmed) co_return std::move(confirmed).error();
  if (!*confirmed) co_return fail(std::string(kUnconfirmed));

  auto again = co_await current_conversation(host, request.term);
  if (!again) co_return std::move(again).error();
  if (!keep_target_if_unchanged(std::move(*again), *live, agent_busy(ctx, request.term))) {
    co_return fail(std::string(kUnconfirmed));
  }

  auto args = fork_arguments(request.agent, **confirmed);
  if (!args) co_return std::move(args).error();
  TerminalSpec plan = fork_plan(*live, request, std::move(*args));
  auto made = co_await create_terminal(*ctx.sessions, std::move(plan));
  if (!made) co_return to_error(made.error());
  co_await refresh_attention(ctx);
  co_return json::value(term_value(*made));
}

asio::awaitable<OpResult> codex_settings_op(records::Request request, std::shared_ptr<HostContext> host) {
  HostContext& ctx = *host;
  std::shared_ptr<base::AsyncMutex> lock = send_lock_for(ctx, request.term);
  base::AsyncMutex::Guard held = co_await lock->lock();

  std::optional<fs::path> socket = codex_live_socket(ctx, request.term);
  if (!socket) co_return fail(std::string(kThreadUnconfirmed));
  // The live lookup confirms a thread only while the socket is there.
  auto found = co_await current_conversation(host, request.term);
  if (!found) co_return std::move(found).error();
  std::optional<LiveConversation> live = keep_codex_thread_if_current(std::move(*found), request.term, request.target);
  if (!live) co_return fail(std::string(kThreadUnconfirmed));

  if (request.model.empty() || request.effort.empty()) co_return fail("select both a model and a reasoning effort");
  auto check = pair_check_job(data_paths_of(ctx), request);
  auto checked = co_await base::run_blocking_or_fail(std::move(check), kJobFailed);
  if (!checked) co_return fail("could not check the Codex model list");
  if (!*checked) co_return std::move(*checked).error();

  auto captured = co_await capture_with_cursor(*ctx.sessions, request.term);
  if (!captured) co_return to_error(captured.error());
  const std::string& screen = captured->screen;
  AgentState state = terminal_status(ctx.terminals, request.term).state;
  bool settled = state == AgentState::idle || state == AgentState::done;
  std::size_t cursor_row = captured->cursor ? captured->cursor->second : 0;
  bool free = settled && !codex_is_working(screen) && !is_codex_menu_footer(screen) &&
              history::cursor_in_input_box(live->agent, screen, captured->cursor.has_value(), cursor_row);
  std::optional<std::string> input = free ? history::input_box_text(live->agent, screen) : std::nullopt;
  if (!input || codex_input_has_text(*input)) co_return fail(std::string(kNotNow));
  auto pending = co_await open_queue(ctx, request.term);
  if (!pending) co_return std::move(pending).error();
  if (*pending) co_return fail(std::string(kNotNow));

  auto applied = co_await codex_live_apply_settings(ctx.sessions->clock(), *socket, live->cwd, live->session,
                                                    request.model, request.effort);
  if (!applied) co_return std::move(applied).error();
  co_return json::value(nullptr);
}

}  // namespace corvanel::daemon
