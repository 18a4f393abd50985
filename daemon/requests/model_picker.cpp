/*
 * Carries one picker action from a reading of the agent's screen to the key that performs it.
 * `model_picker_press` finds the current conversation, captures the screen, reads an open menu
 * whole under the answer lock and checks the result against the request's menu id. Only after that
 * does it send Escape, an arrow or the session key. The terminal records are shared and guarded by
 * a mutex, which is held in short blocks that end before the next `co_await`. A failed check ends
 * the request before the action's key goes out.
 */
#include "daemon/requests/model_picker.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/agent_io/paste_typing.hpp"
#include "daemon/agent_io/model_menus.hpp"
#include "daemon/agent_io/screen_reads.hpp"
#include "daemon/agent_io/window_hold.hpp"
#include "daemon/agents/claude/screen.hpp"
#include "daemon/history/screen_readers.hpp"
#include "daemon/terminals/tmux_commands.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kMenuChanged = "the model menu changed; check the current selection";
constexpr std::string_view kNotSessionOnly =
    "this picker does not confirm that changes apply only to this session; use the terminal";
constexpr std::string_view kAgentBusy = "wait for the agent to finish or answer its question before changing the model";

Error menu_changed() { return Error(std::string(kMenuChanged)); }

// The keys of one action, or why none may be pressed.
Result<std::vector<std::string>> action_keys(std::string_view action, const ModelMenu& menu, const Question& question,
                                             const records::Request& request) {
  if (action == "effort-right" || action == "effort-left") {
    if (!menu.can_adjust_effort) return menu_changed();
    return std::vector<std::string>{action == "effort-right" ? "Right" : "Left"};
  }
  if (action == "model-focus") {
    if (!history::question_has_choice(question, request.choice, request.label)) return menu_changed();
    // Arrows are relative, so the number of presses is the distance from the marked row. With the
    // mark on 1 and choice 3 this gives two "Down", and from 3 to 1 two "Up". The larger number
    // comes first in the subtraction because both are unsigned.
    std::uint32_t marked = history::marked_choice(question);
    std::uint32_t distance = request.choice > marked ? request.choice - marked : marked - request.choice;
    // Zero means the row is already marked. In a list of four the furthest move is three rows, so
    // a distance of four or more cannot belong to this menu.
    if (distance < 1 || distance >= question.choices.size()) return menu_changed();
    return std::vector<std::string>(distance, request.choice > marked ? "Down" : "Up");
  }
  return menu_changed();
}

// Drops the stored menu once a key has gone out, since the screen may no longer match it. It uses
// `find`, so a terminal without a record does not gain one here.
void after_press(HostContext& host, std::string_view term) {
  std::lock_guard lock(host.terminals.mutex);
  if (TerminalRecord* record = host.terminals.value.find(term)) record->menu.reset();
}

}  // namespace

bool is_picker_key(std::string_view key) {
  constexpr std::array<std::string_view, 4> kKeys = {"model-focus", "effort-left", "effort-right", "model-cancel"};
  return std::ranges::find(kKeys, key) != kKeys.end();
}

// Replaces whatever was there, so nothing of an earlier conversation's picker state survives.
void reset_picker_state(std::optional<PickerState>& state, const LiveConversation& target, std::uint64_t now_ms) {
  state = PickerState{.agent = target.agent, .session = target.session, .opened_at = now_ms, .changed_at = now_ms};
}

asio::awaitable<OpResult> model_picker_press(std::shared_ptr<HostContext> host, records::Request request, bool apply) {
  const std::string& term = request.term;
  auto found = co_await agent_typing_of(*host).current_conversation(host, term);
  if (!found) co_return std::move(found).error();
  if (!*found) co_return menu_changed();
  LiveConversation target = std::move(**found);
  AgentKind agent = target.agent;

  auto screen = co_await capture_screen(*host->sessions, term);
  if (!screen) co_return to_error(screen.error());
  const AgentDrivers& drivers = agent_drivers_of(*host);
  const AgentDriver& driver = drivers.of(agent);
  // Kept to the end: the keys go to the menu as it was read whole.
  std::optional<WindowHold> whole;
  if (driver.model_menu_open(*screen)) {
    // The guard moves into the read and the resulting hold lives in `whole`, outside this block,
    // so it lasts until the function returns.
    std::shared_ptr<base::AsyncMutex> lock = answer_lock_for(*host, term);
    base::AsyncMutex::Guard guard = co_await lock->lock();
    std::optional<WindowHold> read = co_await read_full_question(host, term, agent, std::move(guard));
    if (!read) co_return menu_changed();
    whole.emplace(std::move(*read));
    // The first capture was made before the menu was read whole, so the checks below need a new
    // one. If choices are still out of view the action is refused.
    screen = co_await capture_screen(*host->sessions, term);
    if (!screen) co_return to_error(screen.error());
    if (driver.more_choices(*screen)) co_return menu_changed();
  }

  TermStatus status = terminal_status(host->terminals, term);
  std::optional<ScreenQuestion> read = co_await read_question_screen(host, term, *screen, "", agent);
  // Stays empty when no question could be read. Cancelling can still go ahead then, while the
  // other actions are refused further down.
  std::optional<Question> question;
  if (read) question = read->shown;
  // The check runs in a lambda so that the mutex is released before any later `co_await`.
  Result<ModelMenu> menu = [&] {
    std::lock_guard lock(host->terminals.mutex);
    return check_menu_unchanged(host->terminals.value.find(term), drivers, target, *screen, question, request.menu_id);
  }();
  if (!menu) co_return std::move(menu).error();

  std::string action = apply ? "apply" : request.key;
  SessionResult<void> pressed;
  // Cancel comes ahead of the session-only and busy checks, so a menu that passed the check above
  // can be closed even when changing the model would be refused.
  if (action == "model-cancel") {
    std::vector<std::string> escape{"Escape"};
    pressed = co_await tmux::send_keys(*host->sessions, term, std::move(escape));
  } else {
    if (!drivers.of(agent).session_model_picker || !menu->session_only) co_return fail(std::string(kNotSessionOnly));
    bool busy = records::is_busy(status.state);
    if (busy || claude_screen_busy(*screen)) co_return fail(std::string(kAgentBusy));
    if (!question) co_return menu_changed();
    if (action == "apply") {
      // The confirming key carries no row number, so the requested choice must already be the
      // marked one, with the same label.
      bool on_mark = history::question_has_choice(*question, request.choice, request.label) &&
                     history::marked_choice(*question) == request.choice;
      if (!on_mark) co_return menu_changed();
      {
        // A new model for the session: what was read of the old one goes too.
        std::lock_guard lock(host->terminals.mutex);
        TerminalRecord& record = host->terminals.value.of(term);
        const std::uint64_t now = now_ms();
        reset_picker_state(record.picker, target, now);
        reset_agent_record(record.agent, target, now);
      }
      // The menu's own key for "this session only".
      pressed = co_await tmux::send_bytes(*host->sessions, term, "s");
    } else {
      auto keys = action_keys(action, *menu, *question, request);
      if (!keys) co_return std::move(keys).error();
      pressed = co_await tmux::send_keys(*host->sessions, term, std::move(*keys));
    }
  }
  if (!pressed) co_return to_error(pressed.error());
  after_press(*host, term);
  co_return boost::json::value(nullptr);
}

}  // namespace corvanel::daemon
