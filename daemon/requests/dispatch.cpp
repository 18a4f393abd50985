#include "daemon/requests/dispatch.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "base/process.hpp"
#include "core/utf8.hpp"
#include "daemon/agent_io/agent_memory.hpp"
#include "daemon/agent_io/launch_options.hpp"
#include "daemon/agent_io/queue_store.hpp"
#include "daemon/agent_io/receipts.hpp"
#include "daemon/agent_io/terminal_list.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/host/set_once.hpp"
#include "daemon/requests/conversations_op.hpp"
#include "daemon/requests/folders.hpp"
#include "daemon/requests/fork_ops.hpp"
#include "daemon/requests/key_ops.hpp"
#include "daemon/requests/models_op.hpp"
#include "daemon/requests/say.hpp"
#include "daemon/requests/screen_limits.hpp"
#include "daemon/requests/sign_in_ops.hpp"
#include "daemon/requests/start_terminal.hpp"
#include "daemon/requests/workspace_ops.hpp"
#include "daemon/serving/error_texts.hpp"
#include "daemon/terminals/tmux_commands.hpp"

namespace corvanel::daemon {

namespace {

namespace json = boost::json;
using Awaitable = boost::asio::awaitable<OpResult>;

struct Call {
  const records::Request& request;
  std::shared_ptr<HostContext> host;
  bool viewer;
};

json::array agents_value(HostContext& host) {
  json::array agents;
  for (std::string& name : agent_names(*host.sessions)) agents.emplace_back(std::move(name));
  return agents;
}

Error session_error_text(const SessionError& error) { return to_error(error); }

TerminalSpec spec_of(const records::Request& request) {
  return TerminalSpec{.name = request.name, .cwd = request.cwd, .agent = request.agent, .target = request.resume,
                      .cols = request.cols, .rows = request.rows};
}

Awaitable created(Call& call, const SessionResult<Term>& term) {
  if (!term) co_return session_error_text(term.error());
  co_await refresh_attention(*call.host);
  co_return json::value(term_value(*term));
}

Awaitable op_hello(Call call) {
  json::object hello;
  hello["agents"] = agents_value(*call.host);
  hello["proto"] = 1;
  hello["long"] = true;
  hello["queue"] = true;
  std::string host = co_await host_display_name();
  hello["host"] = host;
  json::array relays;
  if (const auto* places = call.host->places.get()) {
    for (std::string& place : (*places)->ordered_places()) relays.emplace_back(std::move(place));
  }
  hello["relays"] = std::move(relays);
  co_return json::value(std::move(hello));
}

Awaitable op_list(Call call) {
  auto rows = co_await list_terminals(*call.host, call.viewer);
  if (!rows) co_return session_error_text(rows.error());
  co_return json::value(term_rows_value(*rows));
}

Awaitable op_agents(Call call) { co_return json::value(agents_value(*call.host)); }

Awaitable op_create(Call call) {
  const records::Request& request = call.request;
  if (request.agent == "again") {
    auto started = co_await start_terminal(*call.host, request.resume, request.cols, request.rows);
    if (!started) co_return Error(session_error_reply_text(started.error()));
    co_await refresh_attention(*call.host);
    co_return json::value(term_value(started->term));
  }
  TerminalSpec plan = spec_of(request);
  auto term = co_await create_terminal(*call.host->sessions, std::move(plan));
  co_return co_await created(call, term);
}

Awaitable op_create_configured(Call call) {
  const records::Request& request = call.request;
  if (!request.resume.empty()) co_return Error("launch options are only available for new conversations");
  auto options = co_await check_launch_options(*call.host, request.agent, request.model, request.effort, request.permission);
  if (!options) co_return options.error();
  TerminalSpec plan = spec_of(request);
  plan.launch = std::move(*options);
  auto term = co_await create_terminal(*call.host->sessions, std::move(plan));
  co_return co_await created(call, term);
}

Awaitable op_revive(Call call) {
  auto started = co_await start_terminal(*call.host, call.request.term, call.request.cols, call.request.rows);
  if (!started) co_return session_error_text(started.error());
  if (started->started) co_await refresh_attention(*call.host);
  co_return json::value(nullptr);
}

Awaitable op_rename(Call call) {
  auto renamed = co_await rename_terminal(*call.host->sessions, call.request.term, call.request.name);
  if (!renamed) co_return session_error_text(renamed.error());
  co_await refresh_attention(*call.host);
  co_return json::value(nullptr);
}

Awaitable op_kill(Call call) {
  auto killed = co_await kill_terminal(*call.host->sessions, call.request.term);
  // A save that failed still leaves the terminal gone.
  bool gone = killed || killed.error().kind == SessionError::Kind::Io;
  if (!gone) co_return session_error_text(killed.error());
  // The queue goes before the record, so a delivery holding it sees it gone.
  co_await drop_queue(*call.host, call.request.term);
  forget_terminal(*call.host, call.request.term);
  remove_terminal_receipts(call.host->sessions->home(), call.request.term);
  co_await refresh_attention(*call.host);
  if (!killed) co_return session_error_text(killed.error());
  co_return json::value(nullptr);
}

Awaitable op_seen(Call call) {
  if (acknowledge_finished_status(call.host->terminals, call.request.term)) {
    save_agent_memory(*call.host);
    co_await refresh_attention(*call.host);
  }
  co_return json::value(nullptr);
}

Awaitable op_screen(Call call) {
  Sessions& registry = *call.host->sessions;
  auto styled = co_await capture_screen_styled(registry, call.request.term);
  if (!styled) co_return session_error_text(styled.error());
  if (styled_screen_fits(*styled)) co_return json::value(utf8::decode_lossy(*styled));
  auto plain = co_await capture_screen(registry, call.request.term);
  if (!plain) co_return session_error_text(plain.error());
  co_return json::value(utf8::decode_lossy(*plain));
}

Awaitable op_capture(Call call) {
  auto history = co_await tmux::capture_history(*call.host->sessions, call.request.term, call.request.lines);
  if (!history) co_return session_error_text(history.error());
  co_return json::value(utf8::decode_lossy(history_tail(*history)));
}

Awaitable op_dirs(Call call) { co_return list_dirs(call.request.cwd); }

Awaitable op_changes(Call call) { co_return co_await changes_op(call.request, std::move(call.host)); }
Awaitable op_diff(Call call) { co_return co_await diff_op(call.request, std::move(call.host)); }
Awaitable op_file(Call call) { co_return co_await file_op(call.request, std::move(call.host)); }
Awaitable op_ports(Call call) { co_return co_await ports_op(call.request, std::move(call.host)); }
Awaitable op_say(Call call) { co_return co_await say_to_terminal(call.request, std::move(call.host)); }
Awaitable op_conversations(Call call) { co_return co_await conversations_op(call.request, std::move(call.host)); }
Awaitable op_models(Call call) { co_return co_await models_op(call.request, std::move(call.host)); }
Awaitable op_login(Call call) { co_return co_await login_op(call.request, std::move(call.host)); }
Awaitable op_login_step(Call call) { co_return co_await login_step_op(call.request, std::move(call.host)); }
Awaitable op_login_code(Call call) { co_return co_await login_code_op(call.request, std::move(call.host)); }
Awaitable op_fork(Call call) { co_return co_await fork_op(call.request, std::move(call.host)); }
Awaitable op_codex_settings(Call call) { co_return co_await codex_settings_op(call.request, std::move(call.host)); }
Awaitable op_asks(Call call) { co_return co_await asks_op(call.request, std::move(call.host), call.viewer); }
Awaitable op_answer(Call call) { co_return co_await answer_op(call.request, std::move(call.host), call.viewer); }
Awaitable op_choose(Call call) { co_return co_await choose_op(call.request, std::move(call.host)); }
Awaitable op_press(Call call) { co_return co_await press_op(call.request, std::move(call.host)); }

using records::TeamRole;

struct Operation {
  std::string_view name;
  Awaitable (*run)(Call);
  // The least team role that may use it.
  TeamRole role;
};

// Adding an operation is adding its line here.
constexpr auto kOperations = std::to_array<Operation>({
    {"say", op_say, TeamRole::operator_},
    {"hello", op_hello, TeamRole::viewer},
    {"list", op_list, TeamRole::viewer},
    {"agents", op_agents, TeamRole::viewer},
    {"models", op_models, TeamRole::operator_},
    {"create", op_create, TeamRole::operator_},
    {"create-configured", op_create_configured, TeamRole::operator_},
    {"revive", op_revive, TeamRole::operator_},
    {"rename", op_rename, TeamRole::operator_},
    {"kill", op_kill, TeamRole::operator_},
    {"seen", op_seen, TeamRole::operator_},
    {"screen", op_screen, TeamRole::viewer},
    {"capture", op_capture, TeamRole::viewer},
    {"dirs", op_dirs, TeamRole::operator_},
    {"changes", op_changes, TeamRole::operator_},
    {"diff", op_diff, TeamRole::operator_},
    {"file", op_file, TeamRole::operator_},
    {"ports", op_ports, TeamRole::operator_},
    {"conversations", op_conversations, TeamRole::operator_},
    {"login", op_login, TeamRole::operator_},
    {"login-step", op_login_step, TeamRole::operator_},
    {"login-code", op_login_code, TeamRole::operator_},
    {"fork", op_fork, TeamRole::operator_},
    {"codex-settings", op_codex_settings, TeamRole::operator_},
    {"asks", op_asks, TeamRole::viewer},
    {"answer", op_answer, TeamRole::operator_},
    {"choose", op_choose, TeamRole::operator_},
    {"press", op_press, TeamRole::operator_},
});

const Operation* find_operation(std::string_view name) {
  for (const Operation& operation : kOperations) {
    if (operation.name == name) return &operation;
  }
  return nullptr;
}

}  // namespace

boost::asio::awaitable<OpResult> dispatch_op(const records::Request& request, std::shared_ptr<HostContext> host,
                                             bool viewer) {
  const Operation* operation = find_operation(request.op);
  if (!operation) co_return Error("unknown op");
  Call call{request, std::move(host), viewer};
  co_return co_await operation->run(std::move(call));
}

bool team_op_allowed(bool is_operator, std::string_view op) {
  const Operation* operation = find_operation(op);
  if (!operation) return false;
  return operation->role == TeamRole::viewer || is_operator;
}

std::vector<OperationRole> operation_roles() {
  std::vector<OperationRole> roles;
  for (const Operation& operation : kOperations) roles.push_back({operation.name, operation.role});
  return roles;
}

std::string host_name_from(std::string_view output) {
  std::string_view name = utf8::trim(output);
  while (name.ends_with(".local")) name.remove_suffix(6);
  if (name.empty()) return "computer";
  return std::string(name);
}

boost::asio::awaitable<std::string> host_display_name() {
  static SetOnce<std::string> found;
  if (const std::string* known = found.get()) co_return *known;
  base::ProcessSpec plan{.argv = {"hostname"}};
  auto ran = co_await base::run_process(std::move(plan));
  // Two first callers may both run it; the first answer stays.
  found.set(ran ? host_name_from(utf8::decode_lossy(ran->stdout_bytes)) : std::string("computer"));
  co_return *found.get();
}

}  // namespace corvanel::daemon
