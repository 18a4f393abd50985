/*
 * Reads status changes out of the keys a person types, without waiting for the agent to report
 * them. The new state is a guess stored at once; when that guess is idle, a detached task looks at
 * the screen later and takes it back if the agent is still busy. A stored change is saved and then
 * announced through `list_wanted`.
 */
#include "daemon/agent_io/input_notes.hpp"

#include <chrono>
#include <utility>

#include "base/task.hpp"
#include "daemon/agent_io/agent_memory.hpp"
#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/agent_io/agent_send.hpp"
#include "daemon/agents/claude/screen.hpp"
#include "daemon/terminals/term_input.hpp"
#include "daemon/terminals/tmux_commands.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;

namespace {

constexpr auto kFollowUpDelay = std::chrono::milliseconds(1500);

// None means the keys change nothing. Escape at a question gives idle and a plain keystroke at a
// permission prompt gives working, but a plain keystroke at a question leaves it blocked.
std::optional<AgentState> claude_state_after(const TermStatus& status, ByteView keys) {
  bool interrupt = is_interrupt_key(keys);
  if (status.state == AgentState::working) return interrupt ? std::optional(AgentState::idle) : std::nullopt;
  if (status.state != AgentState::blocked) return std::nullopt;
  if (interrupt && (status.kind == "question" || status.kind == "permission")) return AgentState::idle;
  if (status.kind == "permission" && is_keystroke_text(as_text(keys))) return AgentState::working;
  return std::nullopt;
}

bool store_plain_state(HostContext& host, std::string_view term, AgentState state) {
  return set_terminal_status(host.terminals, term, TermStatus{.state = state}, false);
}

}  // namespace

// Compares the whole input, because other keys start with the same byte: an arrow key sends
// "\x1b[A" and is no interrupt.
bool is_interrupt_key(ByteView keys) {
  std::string_view text = as_text(keys);
  return text == "\x03" || text == "\x1b" || text == "\x1b[27u" || text == "\x1b[99;5u";
}

void note_terminal_input(const asio::any_io_executor& executor, std::shared_ptr<HostContext> host,
                         std::string_view term, ByteView keys) {
  // The term stream uses the same test to tell a person's keys from the
  // replies of their terminal.
  if (!counts_as_typing(keys)) return;
  mark_typed(*host, term);
  if (is_interrupt_key(keys)) {
    std::lock_guard lock(host->terminals.mutex);
    if (TerminalRecord* record = host->terminals.value.find(term); record && record->codex.busy) {
      record->codex.interrupted_at = now_ms();
    }
  }
  // The typing mark and Codex's interrupt time are already stored here, so they are kept even when
  // no reporting agent is found.
  std::optional<AgentKind> agent = mended_reporter(*host, agent_name_of(*host, term));
  if (!agent) return;
  auto state = claude_state_after(terminal_status(host->terminals, term), keys);
  if (!state) return;
  if (store_plain_state(*host, term, *state)) {
    save_agent_memory(*host);
    host->list_wanted.notify_one();
  }
  // The agent may ignore an interrupt; the follow-up notices.
  if (*state == AgentState::idle) base::spawn(executor, follow_up_interrupt(host, std::string(term), *agent)).detach();
}

// Takes the host and the term by value, since the detached task outlives the call that spawned it.
asio::awaitable<void> follow_up_interrupt(std::shared_ptr<HostContext> host, std::string term, AgentKind agent) {
  co_await host->sessions->clock().sleep_for(kFollowUpDelay);
  auto screen = co_await capture_screen(*host->sessions, term);
  if (!screen) co_return;
  const AgentDriver& driver = driver_of(*host, agent);
  bool spinning = false;
  std::string_view rest = *screen;
  while (!spinning && !rest.empty()) {
    // On the last line, which may lack a newline, `end` is npos: substr then takes all that
    // remains and `rest` becomes empty, ending the loop.
    std::size_t end = rest.find('\n');
    spinning = driver.spinner_line(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  // The status is read again after the sleep, so a state set by something else in the meantime is
  // not overwritten.
  if (!spinning || terminal_status(host->terminals, term).state != AgentState::idle) co_return;
  if (!store_plain_state(*host, term, AgentState::working)) co_return;
  save_agent_memory(*host);
  host->list_wanted.notify_one();
}

std::string recorded_text_for(HostContext& host, const Term& term) {
  {
    std::lock_guard lock(host.terminals.mutex);
    const TerminalRecord* record = host.terminals.value.find(term.id);
    if (record && record->opencode && record->opencode->session && !record->opencode->session->empty()) {
      return *record->opencode->session;
    }
  }
  return !term.last_session.empty() ? term.last_session : term.agent_session;
}

bool set_size_hold(base::WatchSender<bool>& hold, bool value) {
  bool before = false;
  // Exchanging inside the modify call ties the returned value to this very replacement, even with
  // several senders.
  hold.send_modify([&](bool& held) { before = std::exchange(held, value); });
  return before;
}

}  // namespace corvanel::daemon
