#include "daemon/requests/key_ops.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/this_coro.hpp>
#include <boost/json/object.hpp>
#include <utility>
#include <vector>

#include "core/utf8.hpp"
#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/agent_io/paste_typing.hpp"
#include "daemon/agent_io/input_notes.hpp"
#include "daemon/agent_io/model_menus.hpp"
#include "daemon/agent_io/questions.hpp"
#include "daemon/agent_io/screen_reads.hpp"
#include "daemon/agent_io/terminal_list.hpp"
#include "daemon/agent_io/window_hold.hpp"
#include "daemon/agents/claude/screen.hpp"
#include "daemon/agents/opencode/screen.hpp"
#include "daemon/history/chat_row.hpp"
#include "daemon/history/screen_readers.hpp"
#include "daemon/requests/model_picker.hpp"
#include "daemon/terminals/tmux_commands.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::size_t kAboutLimit = 12000;
constexpr std::size_t kShortPromptWidth = 300;
constexpr auto kAskSettle = std::chrono::milliseconds(600);
constexpr std::string_view kNotWaiting = "nothing to answer: the terminal is not waiting for permission";
constexpr std::string_view kNoLongerAsking = "the terminal is no longer asking that; open it to see what it asks now";
constexpr std::string_view kAgentMovedOn = "the agent is no longer asking that";
constexpr std::string_view kChoiceNotMade = "the choice could not be made; nothing was confirmed";
constexpr int kHighlightChecks = 20;
constexpr auto kKeyPause = std::chrono::milliseconds(30);
constexpr auto kCheckPause = std::chrono::milliseconds(100);
// Checks a highlight stands still before its keys are pressed again.
constexpr int kStillChecks = 5;
// Checks after a confirmed choice for the question drawn afresh.
constexpr int kConfirmChecks = 10;
// Checks the highlight must stay on the choice before Enter: Claude Code
// draws its first dialog afresh about a quarter second after it appears,
// highlight back on the first row, and an Enter that lands just after that
// confirms the wrong row (for the trust dialog: "No, exit").
constexpr int kSettleChecks = 3;
constexpr auto kDialogPause = std::chrono::milliseconds(150);
constexpr std::string_view kModelMenuOpen = "use the model picker or the terminal to confirm model settings";

struct NamedKey {
  std::string_view key;
  std::string_view tmux;
  std::string_view typed;  // what the status bookkeeping is told, or ""
};

constexpr std::array<NamedKey, 8> kKeys = {{
    {"enter", "Enter", "\r"},
    {"esc", "Escape", "\x1b"},
    {"up", "Up", ""},
    {"down", "Down", ""},
    {"left", "Left", ""},
    {"right", "Right", ""},
    {"space", "Space", ""},
    {"tab", "Tab", ""},
}};

Error no_longer_asking() { return Error(std::string(kNoLongerAsking)); }

asio::awaitable<void> note_typed(std::shared_ptr<HostContext> host, std::string term, std::string_view typed) {
  auto executor = co_await asio::this_coro::executor;
  note_terminal_input(executor, std::move(host), term, as_bytes(typed));
}

Error agent_moved_on() { return Error(std::string(kAgentMovedOn)); }

std::optional<ScreenQuestion> keep_ask_with_choice(std::optional<ScreenQuestion> question, std::uint32_t n,
                                                   std::string_view label) {
  if (!question) return std::nullopt;
  if (!history::question_has_choice(question->shown, n, label)) return std::nullopt;
  return question;
}

// The recorded answer of the status is the one for this prompt, still to type.
bool answer_recorded(const TermStatus& status, std::uint64_t asked, const std::optional<std::string>& id) {
  return asked != 0 && status.updated_at == asked && !status.approval_sent && id && status.approval == id;
}

asio::awaitable<SessionResult<void>> press_key(HostContext& host, std::string term, std::string key) {
  std::vector<std::string> keys{std::move(key)};
  co_return co_await tmux::send_keys(*host.sessions, std::move(term), std::move(keys));
}

// Up or Down from the highlighted row `from` to `to`, a pause after each.
asio::awaitable<SessionResult<void>> move_highlight(HostContext& host, std::string term, std::uint32_t from,
                                                    std::uint32_t to) {
  std::string arrow = from < to ? "Down" : "Up";
  std::uint32_t moves = from < to ? to - from : from - to;
  for (std::uint32_t move = 0; move < moves; ++move) {
    auto sent = co_await press_key(host, term, arrow);
    if (!sent) co_return sent;
    co_await host.sessions->clock().sleep_for(kKeyPause);
  }
  co_return SessionResult<void>();
}

}  // namespace

bool short_prompt(std::string_view text) {
  return utf8::is_valid(text) && utf8::utf16_length(text) <= kShortPromptWidth;
}

std::optional<LivePane> take_live_pane(PaneMap& panes, std::string_view term) {
  auto found = panes.find(std::string(term));
  if (found == panes.end()) return std::nullopt;
  LivePane pane = std::move(found->second);
  panes.erase(found);
  return pane;
}

std::optional<PickerState> remove_picker_state(HostContext& host, std::string_view term) {
  std::lock_guard lock(host.terminals.mutex);
  TerminalRecord* record = host.terminals.value.find(term);
  if (!record || !record->picker) return std::nullopt;
  return std::exchange(record->picker, std::nullopt);
}

bool ask_is_stale(const std::optional<RecordedAsk>& recorded, std::string_view text,
                  std::chrono::steady_clock::time_point now) {
  if (!recorded) return false;
  // The screen wraps what the hook gave on one line.
  history::Question shown{.about = std::string(text)};
  bool asked = std::ranges::any_of(recorded->texts, [&](const std::string& one) {
    history::Question seen{.about = one};
    return history::same_ignoring_checkmarks(seen, shown) || history::same_ignoring_whitespace(one, text);
  });
  if (!asked) return true;
  return now < recorded->at || now - recorded->at < kAskSettle;
}

asio::awaitable<OpResult> asks_op(records::Request request, std::shared_ptr<HostContext> host, bool viewer) {
  auto prompt = co_await answer_permission(host, request.term, viewer);
  if (!prompt && prompt.error().message == kNoLongerAsking &&
      !terminal_status(host->terminals, request.term).approval_sent) {
    prompt = co_await answer_permission(host, request.term, viewer);
  }
  if (!prompt) co_return std::move(prompt).error();
  TermStatus status = terminal_status(host->terminals, request.term);
  std::string mark = question_fingerprint(*prompt);
  bool bound = !status.approval_sent && status.updated_at == prompt->asked && status.approval == mark;
  json::object answer;
  answer["about"] = utf8::prefix_within(prompt->about, kAboutLimit);
  answer["all"] = prompt->answerable && prompt->about.size() <= kAboutLimit;
  answer["asked"] = prompt->asked;
  answer["mark"] = mark;
  answer["bound"] = bound;
  co_return json::value(std::move(answer));
}

asio::awaitable<OpResult> answer_op(records::Request request, std::shared_ptr<HostContext> host, bool viewer) {
  const std::string& term = request.term;
  std::shared_ptr<base::AsyncMutex> lock = send_lock_for(*host, term);
  base::AsyncMutex::Guard held = co_await lock->lock();
  TermStatus status = terminal_status(host->terminals, term);
  if (status.state != AgentState::blocked || !status.keys) co_return fail(std::string(kNotWaiting));
  std::string keys = request.allow ? status.keys->allow : status.keys->deny;
  if (request.asked == 0 || request.asked != status.updated_at || status.approval_sent) {
    co_return no_longer_asking();
  }
  auto prompt = co_await answer_permission(host, term, viewer);
  if (!prompt) co_return std::move(prompt).error();
  std::optional<std::string> id = question_id(*prompt);
  status = terminal_status(host->terminals, term);
  bool marked = request.mark.empty() ? short_prompt(prompt->about) : id == request.mark;
  bool recorded = id && status.approval == id;
  if (prompt->asked != request.asked || !recorded || !marked) co_return no_longer_asking();
  if (status.updated_at != request.asked || status.approval_sent) co_return no_longer_asking();
  // Delivered only once the keys are in: a failed send leaves the prompt
  // answerable.
  auto sent = co_await tmux::send_bytes(*host->sessions, term, keys);
  if (!sent) co_return to_error(sent.error());
  // When the agent already moved on, this finds nothing to mark; the keys
  // went in all the same.
  mark_status_answer_sent(host->terminals, term, request.asked, *id);
  co_await note_typed(host, term, keys);
  co_return json::value(nullptr);
}

asio::awaitable<OpResult> press_op(records::Request request, std::shared_ptr<HostContext> host) {
  const std::string& term = request.term;
  std::shared_ptr<base::AsyncMutex> lock = send_lock_for(*host, term);
  base::AsyncMutex::Guard held = co_await lock->lock();
  if (is_picker_key(request.key)) co_return co_await model_picker_press(host, std::move(request), false);
  if (request.key == "enter") {
    auto found = co_await agent_typing_of(*host).current_conversation(host, term);
    if (!found) co_return std::move(found).error();
    if (*found) {
      AgentKind agent = (*found)->agent;
      auto screen = co_await capture_screen(*host->sessions, term);
      if (!screen) co_return to_error(screen.error());
      const AgentDrivers& drivers = agent_drivers_of(*host);
      std::optional<Question> question;
      if (auto read = drivers.of(agent).screen_question(*screen, "")) question = std::move(read->shown);
      if (read_model_menu(drivers, agent, *screen, question)) co_return fail(std::string(kModelMenuOpen));
    }
  }
  remove_picker_state(*host, term);
  auto named = std::ranges::find(kKeys, std::string_view(request.key), &NamedKey::key);
  if (named == kKeys.end()) co_return fail("unknown key");
  std::optional<AgentKind> reporter = agent_from_key(agent_name_of(*host, term));
  bool escape_again = named->key == "esc" && reporter && driver_of(*host, *reporter).escape_pressed_until_stopped &&
                      terminal_status(host->terminals, term).state == AgentState::working;
  if (escape_again) {
    auto pressed = co_await press_escape(host, term);
    if (!pressed) co_return std::move(pressed).error();
  } else {
    std::vector<std::string> keys{std::string(named->tmux)};
    auto sent = co_await tmux::send_keys(*host->sessions, term, std::move(keys));
    if (!sent) co_return to_error(sent.error());
  }
  if (!named->typed.empty()) co_await note_typed(host, term, named->typed);
  co_return json::value(nullptr);
}

}  // namespace corvanel::daemon

namespace corvanel::daemon {

namespace {

// After a choice was confirmed: whether the same question stays on the
// screen with the highlight back on `before`, as if no key had been typed.
// Watched for about a second; a question gone or changed was answered.
asio::awaitable<bool> keys_lost(std::shared_ptr<HostContext> host, std::string term, AgentKind agent,
                                const Question& asked, const records::Request& request, std::uint32_t before) {
  for (int check = 0; check < kConfirmChecks; ++check) {
    co_await host->sessions->clock().sleep_for(kCheckPause);
    auto captured = co_await capture_screen(*host->sessions, term);
    if (!captured) co_return false;
    TermStatus seen = terminal_status(host->terminals, term);
    std::optional<ScreenQuestion> read = co_await read_question_screen(host, term, *captured, seen.detail, agent);
    std::optional<ScreenQuestion> now = keep_ask_with_choice(std::move(read), request.choice, request.label);
    if (!now || !history::same_ignoring_checkmarks(now->shown, asked)) co_return false;
    if (history::marked_choice(now->shown) == before) co_return true;
  }
  co_return false;
}

}  // namespace

asio::awaitable<OpResult> choose_op(records::Request request, std::shared_ptr<HostContext> host) {
  const std::string& term = request.term;
  std::shared_ptr<base::AsyncMutex> lock = send_lock_for(*host, term);
  base::AsyncMutex::Guard held = co_await lock->lock();
  std::optional<WindowHold> whole = co_await read_choice_question(host, term);
  remove_picker_state(*host, term);
  auto live = co_await live_terminals(*host->sessions);
  if (!live) co_return to_error(live.error());
  std::optional<LivePane> pane = take_live_pane(live->panes, term);
  std::optional<AgentKind> agent;
  if (pane) {
    auto found = std::ranges::find(live->terms, term, &Term::id);
    Term plain{.id = term};
    agent = running_agent(*host, found != live->terms.end() ? *found : plain, *pane);
  }
  if (!agent) co_return agent_moved_on();

  auto screen = co_await capture_screen(*host->sessions, term);
  if (!screen) co_return to_error(screen.error());
  TermStatus status = terminal_status(host->terminals, term);
  std::optional<ScreenQuestion> read = co_await read_question_screen(host, term, *screen, status.detail, *agent);
  std::optional<ScreenQuestion> question = keep_ask_with_choice(std::move(read), request.choice, request.label);
  if (!question) co_return agent_moved_on();
  const AgentDrivers& drivers = agent_drivers_of(*host);
  if (!request.menu_id.empty() || read_model_menu(drivers, *agent, *screen, question->shown)) {
    // The picker reads the menu whole under the answer lock itself.
    whole.reset();
    co_return co_await model_picker_press(host, std::move(request), true);
  }

  bool permission = status.kind == "permission";
  bool recorded_needed = permission || history::screen_asks(question->shown, *agent, *screen) || request.asked != 0 ||
                         !request.mark.empty();
  if (recorded_needed) {
    auto pending = co_await read_pending_ask(host, term, status, *agent);
    std::optional<std::string> id = pending ? question_id(*pending) : std::nullopt;
    bool same = pending && pending->about == question->shown.about;
    if (!same || !answer_recorded(status, request.asked, id)) co_return agent_moved_on();
  }
  std::optional<RecordedAsk> recorded;
  {
    std::lock_guard records_lock(host->terminals.mutex);
    if (TerminalRecord* record = host->terminals.value.find(term)) recorded = record->recorded_ask;
  }
  if (ask_is_stale(recorded, question->shown.about, std::chrono::steady_clock::now())) co_return agent_moved_on();

  std::uint32_t current = history::marked_choice(question->shown);
  const AgentDriver& driver = drivers.of(*agent);
  if (driver.next_page_key && driver.next_page_row(question->shown, request.choice, request.label)) {
    auto sent = co_await press_key(*host, term, *driver.next_page_key);
    if (!sent) co_return to_error(sent.error());
    co_return json::value(nullptr);
  }
  if (driver.styled_dialog_open && current != request.choice) {
    auto styled = co_await capture_screen_styled(*host->sessions, term);
    if (styled && driver.styled_dialog_open(*styled)) {
      auto sent = co_await press_key(*host, term, "Escape");
      if (!sent) co_return to_error(sent.error());
      co_await host->sessions->clock().sleep_for(kDialogPause);
    }
  }

  // Claude Code 2.1.358 draws its first dialog afresh a moment after it
  // starts, back on its first row and deaf to what came before: a choice
  // confirmed just then leaves the same question with the highlight moved
  // off it, and is made once more.
  for (int attempt = 0;; ++attempt) {
    auto moved = co_await move_highlight(*host, term, current, request.choice);
    if (!moved) co_return to_error(moved.error());

    std::optional<ScreenQuestion> now;
    std::string now_screen;
    // Where the highlight stood after the last presses, and for how many checks.
    std::uint32_t pressed_from = current;
    int still = 0;
    int settled = 0;
    for (int check = 0;; ++check) {
      auto captured = co_await capture_screen(*host->sessions, term);
      if (!captured) co_return to_error(captured.error());
      now_screen = std::move(*captured);
      TermStatus seen = terminal_status(host->terminals, term);
      std::optional<ScreenQuestion> again = co_await read_question_screen(host, term, now_screen, seen.detail, *agent);
      now = keep_ask_with_choice(std::move(again), request.choice, request.label);
      if (!now || !history::same_ignoring_checkmarks(now->shown, question->shown)) {
        co_return agent_moved_on();
      }
      std::uint32_t marked = history::marked_choice(now->shown);
      if (marked == request.choice) {
        if (++settled > kSettleChecks) break;
        co_await host->sessions->clock().sleep_for(kCheckPause);
        continue;
      }
      settled = 0;
      if (check + 1 >= kHighlightChecks) co_return fail(std::string(kChoiceNotMade));
      // A highlight that stands still short of the choice lost its keys (a
      // program just started may drop them): pressed again from there.
      still = marked == pressed_from ? still + 1 : 0;
      pressed_from = marked;
      if (still >= kStillChecks) {
        still = 0;
        auto again = co_await move_highlight(*host, term, marked, request.choice);
        if (!again) co_return to_error(again.error());
      }
      co_await host->sessions->clock().sleep_for(kCheckPause);
    }

    std::optional<Question> shown_now = now->shown;
    if (read_model_menu(drivers, *agent, now_screen, shown_now)) co_return agent_moved_on();
    // A row for typing one's own answer: the text follows with `say`.
    if (is_own_answer_choice(drivers, *agent, request.label)) co_return json::value(nullptr);
    std::optional<std::string> id;
    if (permission) {
      auto pending = co_await read_pending_ask(host, term, terminal_status(host->terminals, term), *agent);
      id = pending ? question_id(*pending) : std::nullopt;
      TermStatus latest = terminal_status(host->terminals, term);
      if (!answer_recorded(latest, request.asked, id) || id != request.mark) co_return agent_moved_on();
    } else {
      TermStatus latest = terminal_status(host->terminals, term);
      if (latest.kind == "permission" || history::screen_asks(now->shown, *agent, now_screen)) co_return agent_moved_on();
    }
    auto confirmed = co_await press_key(*host, term, "Enter");
    if (!confirmed) co_return to_error(confirmed.error());
    if (permission || attempt > 0) break;
    if (current == request.choice || !co_await keys_lost(host, term, *agent, question->shown, request, current)) break;
  }
  // Marked delivered once the Enter is in, as for `answer`.
  if (permission) mark_status_answer_sent(host->terminals, term, request.asked, request.mark);
  bool deny = driver.no_choice_dismisses && starts_with_no(request.label) && permission;
  co_await note_typed(host, term, deny ? "\x1b" : "\r");
  co_return json::value(nullptr);
}

}  // namespace corvanel::daemon
