/*
 * Sends a text to a terminal's agent in two halves: reading the screen until it allows typing,
 * then pasting, pressing Enter and watching the box. send_to_agent takes a snapshot of the last
 * viewer keystroke first, and later steps compare against it, so a viewer who types meanwhile
 * stops the call. read_input yields either a Plan or a Stop; type_text carries the Plan out and
 * hands over to delivery_outcome, which captures and presses while DeliveryWatch decides. The
 * typing times live in the terminal records under the host's mutex. Refusals are replies with a
 * reason, while errors are kept for failed calls and texts that cannot be sent.
 */
#include "daemon/agent_io/agent_send.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "base/blocking.hpp"
#include "core/utf8.hpp"
#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/agent_io/codex/live_lookup.hpp"
#include "daemon/agent_io/codex/update.hpp"
#include "daemon/agent_io/input_judge.hpp"
#include "daemon/agent_io/live_conversation.hpp"
#include "daemon/agent_io/model_menus.hpp"
#include "daemon/agent_io/screen_reads.hpp"
#include "daemon/agents/claude/screen.hpp"
#include "daemon/agents/codex/screen.hpp"
#include "daemon/agents/opencode/screen.hpp"
#include "daemon/agents/agent_text.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/history/chat_row.hpp"
#include "daemon/history/screen_readers.hpp"
#include "daemon/history/sent_message.hpp"
#include "daemon/terminals/lifecycle.hpp"
#include "daemon/terminals/tmux_commands.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

namespace {

constexpr std::string_view kPromptMark = "\u276F";
// Serves two limits: how long find_agent waits for an expected agent to start, and how long
// DeliveryWatch follows a paste before it expires.
constexpr auto kAgentWait = 30s;
constexpr auto kPoll = 250ms;

// A clock that ran backwards counts as no time.
Duration elapsed(SteadyTime from, SteadyTime now) { return now > from ? now - from : Duration::zero(); }

json::value sent_reply() { return json::object{{"sent", true}}; }


// Rows count from 0. A row below the last line gives an empty string, and trailing spaces go so
// that the result can be compared with a prompt line.
std::string screen_line(std::string_view screen, std::uint64_t row) {
  auto lines = split_lines(screen);
  if (row >= lines.size()) return {};
  std::string_view line = lines[row];
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  return std::string(line);
}

Cursor cursor_of(const CursorCapture& capture) {
  if (!capture.cursor) return Cursor{};
  return Cursor{.visible = true, .x = capture.cursor->first, .y = capture.cursor->second};
}

// The whole text after a step: an answer, a tmux error, or go on.
struct Stop {
  Result<json::value> outcome;
};

// A refusal is a successful Result whose JSON says sent is false. Callers must look inside the
// reply, as testing the Result alone does not tell whether the text went in.
Stop answer(NotSent why) { return Stop{Result<json::value>(sent_reply_with_reason(not_sent_text(why)))}; }

// What send_to_agent knows once the screen was read and before it types.
struct Plan {
  AgentKind agent = AgentKind::claude;
  // Set by open_free_text when the text answers a question. type_text then single-spaces the
  // message and, for a driver with a free-text dialog, first waits for that dialog to be open.
  bool answer_mode = false;
  // False for a checkbox row, where type_text ends in paste_shown and no Enter is pressed.
  bool enter_follows = true;
  // The input box as it was before the paste, which DeliveryWatch compares later looks with.
  // Without it, type_text judges delivery from the whole screen.
  std::optional<std::string> before;
};

asio::awaitable<Result<void>> press(HostContext& host, std::string term, std::string key) {
  std::vector<std::string> keys{std::move(key)};
  auto pressed = co_await tmux::send_keys(*host.sessions, std::move(term), std::move(keys));
  if (!pressed) co_return to_error(pressed.error());
  co_return Result<void>();
}

// Makes the agent draw its screen again by changing the window height and putting it back, for
// example 80x24 to 80x23 to 80x24. An unreadable size or fewer than 6 rows skips the nudge and
// still counts as success, so read_input simply looks again.
asio::awaitable<Result<void>> redraw_nudge(HostContext& host, std::string term) {
  auto size = co_await tmux::window_size(*host.sessions, term);
  if (!size || !*size || (*size)->second < 6) co_return Result<void>();
  auto [columns, rows] = **size;
  auto smaller = co_await tmux::resize_window(*host.sessions, term, columns, rows - 1);
  if (!smaller) co_return to_error(smaller.error());
  co_await host.sessions->clock().sleep_for(150ms);
  auto back = co_await tmux::resize_window(*host.sessions, term, columns, rows);
  if (!back) co_return to_error(back.error());
  co_await host.sessions->clock().sleep_for(150ms);
  co_return Result<void>();
}

// The prompt's text is the agent's dim placeholder, by a capture with colours.
asio::awaitable<bool> box_shows_placeholder(HostContext& host, const std::string& term, const AgentDriver& driver) {
  // A driver without this reader and a failed capture both give false, so the text in the box then
  // counts as real.
  if (!driver.styled_placeholder) co_return false;
  auto styled = co_await capture_screen_styled(*host.sessions, term);
  co_return styled && driver.styled_placeholder(*styled);
}

// Claude Code draws a grey suggestion in an empty box that reads like text;
// End does not move the cursor over it, while over real text it does.
asio::awaitable<Result<bool>> suggestion_passes(std::shared_ptr<HostContext> host, std::string term,
                                                const AgentDriver& driver, std::vector<std::string> lines,
                                                CursorCapture first, TypedSnapshot seen) {
  // True means the box may be typed over, false that it holds or may hold a draft. Cheap readings
  // of the first capture come first; keys are pressed only when those leave a suggestion possible.
  HostContext& ctx = *host;
  if (!claude_prompt_has_text(lines)) co_return true;
  if (co_await box_shows_placeholder(ctx, term, driver)) co_return true;
  if (!claude_input_is_empty(lines)) co_return false;
  if (claude_screen_busy(first.screen) || !first.cursor) co_return false;
  std::uint64_t row = first.cursor->second;
  // The cursor must stand on the prompt's first line, because the comparisons below follow that
  // one row.
  if (lines.empty() || screen_line(first.screen, row) != lines.front()) co_return false;
  // Compares a new capture with the first one, at the row the cursor had then. Here 0 is taken as
  // unchanged and 1 as the cursor having moved over text; other results count as a changed screen.
  auto compare = [&](const CursorCapture& now) {
    return claude_prompt_matches_snapshot(now.screen, row, first.screen, cursor_of(now),
                                          no_typing_since(ctx, term, seen));
  };
  auto again = co_await capture_with_cursor(*ctx.sessions, term);
  if (!again) co_return to_error(again.error());
  // A second look before any key: a screen that is already changing by itself could not show what
  // C-e did.
  if (compare(*again) != 0) co_return false;
  auto end = co_await press(ctx, term, "C-e");
  if (!end) co_return std::move(end).error();
  // A look can catch the box half redrawn, so a changed screen is looked at
  // again: the cursor that did move over text still has to go back home.
  // A change caught on the last look gets more, up to 5 s, as a loaded
  // machine may finish the redraw late.
  bool changed = false;
  std::vector<std::chrono::milliseconds> pauses = {50ms, 100ms, 150ms, 200ms, 250ms};
  // The five fixed pauses add up to 750 ms. Up to 20 more of 250 ms follow, one at a time, and
  // only while the latest look still differs.
  int more = 20;
  // Goes by index because the loop appends to the vector it walks.
  for (std::size_t at = 0; at < pauses.size(); ++at) {
    co_await ctx.sessions->clock().sleep_for(pauses[at]);
    auto look = co_await capture_with_cursor(*ctx.sessions, term);
    if (!look) co_return to_error(look.error());
    int result = compare(*look);
    if (result == 0) continue;
    if (result == 1) {
      auto home = co_await press(ctx, term, "C-a");
      if (!home) co_return std::move(home).error();
      co_return false;
    }
    // Stays set even if a later look matches again, so one unexplained change is enough to refuse.
    // The further looks serve to catch a moved cursor and send it home.
    changed = true;
    if (at + 1 == pauses.size() && more-- > 0) pauses.push_back(250ms);
  }
  co_return !changed;
}

// Both tests must hold. An own-answer row that is not marked is passed over, and open_free_text
// then answers that the agent asks.
std::optional<Choice> find_free_text_choice(const AgentDriver& driver, const Question& question) {
  for (const Choice& choice : question.choices) {
    if (choice.marked && driver.own_answer_row(choice.label)) return choice;
  }
  return std::nullopt;
}

// Up to `tries` styled captures 100 ms apart until `shows` holds.
asio::awaitable<Result<bool>> styled_until(HostContext& host, std::string term, bool (*shows)(std::string_view),
                                           int tries) {
  // The first look comes at once, so 20 tries span about 1.9 s of pauses. A failed capture ends
  // the wait with its error and does not count as a try.
  for (int i = 0; i < tries; ++i) {
    if (i > 0) co_await host.sessions->clock().sleep_for(100ms);
    auto styled = co_await capture_screen_styled(*host.sessions, term);
    if (!styled) co_return to_error(styled.error());
    if (shows(*styled)) co_return true;
  }
  co_return false;
}

// Moves the agent's selection onto the question's free-text row; a Stop
// when it cannot.
asio::awaitable<std::optional<Stop>> open_free_text(std::shared_ptr<HostContext> host, std::string term,
                                                    AgentKind agent, bool queued, Question question, Plan& plan) {
  HostContext& ctx = *host;
  // A queued message must not become the answer to a question that came up before its turn.
  if (queued) co_return answer(NotSent::asks);
  const AgentDriver& driver = driver_of(ctx, agent);
  auto choice = find_free_text_choice(driver, question);
  if (!choice) co_return answer(NotSent::asks);
  if (driver.free_text_key) {
    auto opened = co_await press(ctx, term, *driver.free_text_key);
    if (!opened) co_return Stop{std::move(opened).error()};
    co_await ctx.sessions->clock().sleep_for(150ms);
  }
  if (driver.free_text_dialog) {
    auto styled = co_await capture_screen_styled(*ctx.sessions, term);
    if (!styled) co_return Stop{to_error(styled.error())};
    // Enter is pressed only while the dialog is closed, since with it open the key would go to the
    // dialog itself. After the press it gets 20 looks, 100 ms apart, to appear.
    if (!opencode_dialog_open(*styled)) {
      auto enter = co_await press(ctx, term, "Enter");
      if (!enter) co_return Stop{std::move(enter).error()};
      bool open = false;
      for (int i = 0; i < 20 && !open; ++i) {
        co_await ctx.sessions->clock().sleep_for(100ms);
        auto look = co_await capture_screen_styled(*ctx.sessions, term);
        if (!look) co_return Stop{to_error(look.error())};
        open = opencode_dialog_open(*look);
      }
      if (!open) co_return answer(NotSent::asks);
    }
  }
  plan.answer_mode = true;
  // A label such as "[ ] Other" without a dialog gives false, so the text is pasted and left
  // there. "Other", or any label in a driver with a dialog, gives true.
  plan.enter_follows = !(choice->label.starts_with('[') && !driver.free_text_dialog);
  // An empty before is what tells type_text to judge by the whole screen, as no input box was read
  // here.
  plan.before.reset();
  co_return std::nullopt;
}

// Steps 2 to 6 of the send: which agent runs, and what the screen allows.
// Gives the plan, or the Stop that ends the call.
struct Prepared {
  // Exactly one of the two is set when read_input returns. send_to_agent tests stop and then
  // dereferences plan without a check, so a new return path must fill one of them.
  std::optional<Plan> plan;
  std::optional<Stop> stop;
};

// Whenever this gives no agent it has filled stop, which read_input relies on. Terminals are read
// afresh on each pass, so a pane that closes during the wait is noticed.
asio::awaitable<std::optional<AgentKind>> find_agent(std::shared_ptr<HostContext> host, std::string term,
                                                     bool expects_agent, SteadyTime t0, std::optional<Stop>& stop) {
  HostContext& ctx = *host;
  for (;;) {
    auto live = co_await live_terminals(*ctx.sessions);
    if (!live) {
      stop = Stop{to_error(live.error())};
      co_return std::nullopt;
    }
    auto pane = live->panes.find(term);
    if (pane == live->panes.end()) {
      stop = Stop{fail("the terminal was closed")};
      co_return std::nullopt;
    }
    auto record = std::find_if(live->terms.begin(), live->terms.end(), [&](const Term& t) { return t.id == term; });
    std::optional<AgentKind> agent;
    if (record != live->terms.end()) agent = running_agent(ctx, *record, pane->second);
    if (agent) co_return agent;
    // Only a terminal expected to hold an agent is worth waiting for, and only while its pane
    // lives and 30 s have not passed. In other cases a missing agent is answered at once.
    bool waits = expects_agent && !pane->second.dead && elapsed(t0, ctx.sessions->clock().now()) <= kAgentWait;
    if (!waits) {
      stop = answer(NotSent::no_agent);
      co_return std::nullopt;
    }
    co_await ctx.sessions->clock().sleep_for(kPoll);
  }
}

asio::awaitable<Prepared> read_input(std::shared_ptr<HostContext> host, std::string term, std::string text,
                                     bool queued, TypedSnapshot seen) {
  HostContext& ctx = *host;
  base::Clock& clock = ctx.sessions->clock();
  auto found = find_terminal(*ctx.sessions, term);
  bool expects_agent = found && found->marked && found->agent != "login";
  SteadyTime t0 = clock.now();
  Prepared out;
  auto agent_found = co_await find_agent(host, term, expects_agent, t0, out.stop);
  if (!agent_found) co_return out;
  AgentKind agent = *agent_found;

  TermStatus status = terminal_status(ctx.terminals, term);
  bool defaults = is_defaults_command(text);
  std::string_view trimmed = utf8::trim(text);
  // The picker commands are refused while the agent works, before the screen is looked at. The
  // trimmed text must match in full, so "/model x" is not caught here.
  if ((trimmed == "/model" || trimmed == "/models") && records::is_busy(status.state)) {
    out.stop = answer(NotSent::asks);
    co_return out;
  }
  if (status.state == AgentState::blocked && status.keys) {
    out.stop = answer(NotSent::asks);
    co_return out;
  }
  int looks = 0;
  // A second start time, taken after the agent was found, so that the wait for its start does not
  // count in the times given to judge_input.
  SteadyTime t1 = clock.now();
  Plan plan{.agent = agent};
  const AgentDriver& driver = driver_of(ctx, agent);
  for (;;) {
    auto capture = co_await capture_with_cursor(*ctx.sessions, term);
    if (!capture) {
      out.stop = Stop{to_error(capture.error())};
      co_return out;
    }
    const std::string& screen = capture->screen;
    // Checked after the capture, so typing that began while the capture ran is noticed too.
    if (!no_typing_since(ctx, term, seen)) {
      out.stop = answer(NotSent::draft);
      co_return out;
    }
    // A question on the screen settles the call: either its free-text row is opened and the plan
    // is ready, or the Stop says why not. The input box is not judged in that case.
    auto question = co_await read_question_screen(host, term, screen, status.detail, agent);
    if (question) {
      out.stop = co_await open_free_text(host, term, agent, queued, question->shown, plan);
      if (!out.stop) out.plan = plan;
      co_return out;
    }
    if (defaults) {
      out.stop = Stop{fail("this command may change agent defaults; use the model picker or review it in the terminal")};
      co_return out;
    }
    InputLook look{.screen = screen, .since_first = elapsed(t1, clock.now()), .looks = looks, .queued = queued,
                   .state = status.state};
    if (capture->cursor) look.cursor_row = capture->cursor->second;
    // The separate update lookup is made only for drivers that update themselves, and only when
    // the screen does not already show the notice.
    if (driver.updates_itself && !driver.update_notice(screen)) {
      look.updating = co_await codex_is_updating(ctx, term, screen);
    }
    InputStep step = judge_input(driver, look);
    switch (step.kind) {
      case InputStep::Kind::stop:
        out.stop = answer(step.why);
        co_return out;
      case InputStep::Kind::ready:
        // The box holds text that may be only a suggestion. Typing goes ahead if suggestion_passes
        // agrees; otherwise the text counts as somebody's draft.
        if (step.suggestion_check) {
          auto passes = co_await suggestion_passes(host, term, driver, *step.suggestion_check, *capture, seen);
          if (!passes) {
            out.stop = Stop{std::move(passes).error()};
            co_return out;
          }
          if (!*passes) {
            out.stop = answer(NotSent::draft);
            co_return out;
          }
        }
        plan.before = std::move(step.before);
        out.plan = plan;
        co_return out;
      case InputStep::Kind::wait:
        co_await clock.sleep_for(kPoll);
        // Skips the counter below, so plain waiting does not use up looks. Presses, nudges and
        // retries do count, and judge_input sees that number on the next pass.
        continue;
      case InputStep::Kind::press:
      case InputStep::Kind::nudge: {
        // Two awaits in one conditional expression are miscompiled by g++ 12.
        Result<void> done;
        if (step.kind == InputStep::Kind::nudge) {
          done = co_await redraw_nudge(ctx, term);
        } else {
          done = co_await press(ctx, term, step.key);
        }
        if (!done) {
          out.stop = Stop{std::move(done).error()};
          co_return out;
        }
        break;
      }
      case InputStep::Kind::retry:
        break;
    }
    ++looks;
    co_await clock.sleep_for(kPoll);
  }
}

// With `answering`, the text went into a question's free-text row: the
// question stays on the screen, so the whole screen stands for the box.
asio::awaitable<Result<json::value>> delivery_outcome(TypedSnapshot seen, std::shared_ptr<HostContext> host,
                                                      std::string term, std::string before, std::string pasted,
                                                      AgentKind agent, bool answering) {
  // Each pass captures the screen, turns it into a view and lets the watch choose to wait, press
  // Enter or answer. The loop ends by the watch's own answer, by its 30 s limit, by a viewer
  // typing or by a tmux error.
  HostContext& ctx = *host;
  base::Clock& clock = ctx.sessions->clock();
  const AgentDriver& driver = driver_of(ctx, agent);
  DeliveryWatch watch(agent, std::move(before), std::move(pasted), clock.now());
  for (;;) {
    if (watch.expired(clock.now())) co_return sent_reply_with_reason(not_sent_text(NotSent::stuck));
    auto screen = co_await capture_screen(*ctx.sessions, term);
    if (!screen) co_return to_error(screen.error());
    if (!no_typing_since(ctx, term, seen)) co_return sent_reply_with_reason(not_sent_text(NotSent::unsure));
    OutcomeView view{.box = answering ? std::optional<std::string>(*screen) : history::input_box_text(agent, *screen)};
    // When answering, the question is expected to stay on the screen and would otherwise be
    // reported as a new one. After Enter it no longer matters, as step ignores asks from then on.
    if (!watch.entered() && !answering) {
      auto question = co_await read_question_screen(host, term, *screen, std::string(), agent);
      view.asks = question.has_value() || driver.menu_footer(*screen);
    }
    view.update_notice = driver.update_notice(*screen);
    view.pasting = driver.pasting(*screen);
    OutcomeStep step = watch.step(view, clock.now());
    if (step.kind == OutcomeStep::Kind::answer) {
      if (step.why.empty()) co_return sent_reply();
      co_return sent_reply_with_reason(step.why);
    }
    if (step.kind == OutcomeStep::Kind::press_enter) {
      // Looked at again right before the key, because reading the question may have suspended
      // since the last check. Enter would otherwise submit what a viewer just typed along with the
      // message.
      if (!no_typing_since(ctx, term, seen)) co_return sent_reply_with_reason(not_sent_text(NotSent::unsure));
      auto enter = co_await press(ctx, term, "Enter");
      if (!enter) co_return std::move(enter).error();
      // Told only once the press succeeded, with the time after it, since the waits for a reaction
      // are measured from here.
      watch.pressed(clock.now());
    }
    co_await clock.sleep_for(100ms);
  }
}

// A checkbox row's own text takes no Enter: sent once the text shows.
asio::awaitable<Result<json::value>> paste_shown(TypedSnapshot seen, std::shared_ptr<HostContext> host,
                                                 std::string term, std::string pasted) {
  HostContext& ctx = *host;
  base::Clock& clock = ctx.sessions->clock();
  SteadyTime start = clock.now();
  for (;;) {
    auto screen = co_await capture_screen(*ctx.sessions, term);
    if (!screen) co_return to_error(screen.error());
    if (!no_typing_since(ctx, term, seen)) co_return sent_reply_with_reason(not_sent_text(NotSent::unsure));
    if (history::screen_shows_paste(*screen, pasted)) co_return sent_reply();
    // Tested after the look, so the screen is read at least once and a text that shows late in the
    // 5 s still counts as sent.
    if (elapsed(start, clock.now()) > 5s) co_return sent_reply_with_reason(not_sent_text(NotSent::unsure));
    co_await clock.sleep_for(100ms);
  }
}

// Typing and Enter, once the screen allowed it (steps 7 and 8).
asio::awaitable<Result<json::value>> type_text(std::shared_ptr<HostContext> host, std::string term,
                                               std::string text, ReadyToType ready,
                                               std::shared_ptr<std::atomic<bool>> typed, TypedSnapshot seen,
                                               Plan plan) {
  HostContext& ctx = *host;
  // Cleaned before the blank test, so a text made only of control characters fails instead of
  // pasting nothing. This cleaned message, not the caller's text, is what the screen is later
  // searched for.
  std::string message = strip_control_chars(text);
  if (is_blank(message)) co_return fail("there is nothing to send");
  if (plan.answer_mode) message = utf8::single_spaced(message);
  if (plan.answer_mode && driver_of(ctx, plan.agent).free_text_dialog) {
    auto open = co_await styled_until(ctx, term, opencode_custom_answer_open, 20);
    if (!open) co_return std::move(open).error();
    if (!*open) co_return sent_reply_with_reason(not_sent_text(NotSent::draft));
  }
  if (!no_typing_since(ctx, term, seen)) co_return sent_reply_with_reason(not_sent_text(NotSent::draft));
  if (ready) {
    bool takes = co_await ready();
    if (!takes) co_return sent_reply_with_reason(not_sent_text(NotSent::check));
    // Repeated because ready is awaited, and a viewer may have typed during that time.
    if (!no_typing_since(ctx, term, seen)) co_return sent_reply_with_reason(not_sent_text(NotSent::draft));
  }
  // Set before the paste, so the caller learns that text may have reached the terminal even if the
  // paste then reports an error.
  typed->store(true);
  {
    auto now = ctx.sessions->clock().now();
    // The inner block ends the lock before the paste is awaited, so the mutex is not held while
    // the coroutine is suspended. question_typed_at is a separate field from typed_at, so this
    // write does not look like a viewer's keystroke.
    std::lock_guard records(ctx.terminals.mutex);
    ctx.terminals.value.of(term).question_typed_at = now;
  }
  auto pasted = co_await tmux::paste_text(*ctx.sessions, term, message);
  if (!pasted) co_return to_error(pasted.error());
  co_await ctx.sessions->clock().sleep_for(120ms);
  // From here a viewer's typing gives "unsure" instead of "draft": the message is already in the
  // terminal, perhaps mixed with the viewer's keys.
  if (!no_typing_since(ctx, term, seen)) co_return sent_reply_with_reason(not_sent_text(NotSent::unsure));
  // Without a box read before typing, nothing is claimed that the screen
  // does not show.
  bool answering = !plan.before;
  if (answering && !plan.enter_follows) co_return co_await paste_shown(seen, host, term, std::move(message));
  std::string before = plan.before.value_or(std::string());
  co_return co_await delivery_outcome(seen, host, term, std::move(before), std::move(message), plan.agent, answering);
}

// One look without waiting or pressing keys; whatever cannot be read counts as not free. The
// question is looked for last, once the box itself has passed.
asio::awaitable<bool> input_is_free(std::shared_ptr<HostContext> host, std::string term, AgentKind agent) {
  HostContext& ctx = *host;
  auto capture = co_await capture_with_cursor(*ctx.sessions, term);
  if (!capture) co_return false;
  const std::string& screen = capture->screen;
  std::optional<std::uint64_t> row;
  if (capture->cursor) row = capture->cursor->second;
  const AgentDriver& driver = driver_of(ctx, agent);
  bool free = false;
  if (driver.box_is_prompt) {
    // For these drivers the prompt lines are the box. No prompt means not free, and text in it is
    // forgiven only if a second, coloured capture shows a placeholder.
    auto prompt = driver.prompt_lines(screen);
    bool empty = prompt && !driver.prompt_has_text(*prompt);
    if (prompt && !empty) empty = co_await box_shows_placeholder(ctx, term, driver);
    free = !driver.busy(screen) && empty;
  } else {
    auto box = driver.box_text(screen);
    // Other drivers need the cursor inside the input as well, so a capture without a cursor gives
    // false.
    free = !driver.busy(screen) && row && driver.cursor_in_input(screen, *row) && box && !driver.input_has_text(*box);
  }
  if (!free) co_return false;
  TermStatus status = terminal_status(ctx.terminals, term);
  auto question = co_await read_question_screen(host, term, screen, status.detail, agent);
  co_return !question;
}

asio::awaitable<bool> message_in_conversation(std::shared_ptr<HostContext> host, std::string term,
                                              records::Target target) {
  HostContext& ctx = *host;
  std::optional<AgentKind> agent = agent_from_key(target.agent);
  if (!agent) co_return false;
  auto history = co_await tmux::capture_history(*ctx.sessions, term, 200);
  if (!history) co_return false;
  AgentDataPaths paths = data_paths_of(ctx);
  // Outside the live session server the session is left out of the hint:
  // with it, the search gives nothing exactly when the message went into
  // that session, which is what is asked here.
  history::ConversationHint hint;
  hint.cwd = target.cwd;
  if (target.managed_codex) hint.session = target.session;
  hint.title = target.topic;
  hint.since = target.since;
  hint.session_current = target.managed_codex;
  hint.agent = *agent;
  // The job owns its paths, hint and screen, so the search does not depend on this coroutine's
  // locals while it runs.
  auto job = [paths = std::move(paths), hint = std::move(hint), screen = std::move(*history)] {
    return history::find_message_conversation(paths, hint, screen);
  };
  auto found = co_await base::run_blocking_or_fail(std::move(job), "the conversation search failed");
  // A failed search, no match and a match in another session all give false, so false does not
  // prove the message is absent.
  co_return found && *found && **found == target.session;
}

}  // namespace

// A terminal without a record and one whose record has no typing time give the same empty
// snapshot. A record that appears later without a keystroke therefore does not count as typing.
TypedSnapshot typed_snapshot(HostContext& host, std::string_view term) {
  std::lock_guard lock(host.terminals.mutex);
  const TerminalRecord* record = host.terminals.value.find(term);
  return record ? record->typed_at : TypedSnapshot();
}

bool no_typing_since(HostContext& host, std::string_view term, const TypedSnapshot& seen) {
  return typed_snapshot(host, term) == seen;
}

void mark_typed(HostContext& host, std::string_view term) {
  auto now = host.sessions->clock().now();
  std::lock_guard lock(host.terminals.mutex);
  host.terminals.value.of(term).typed_at = now;
}

json::value sent_reply_with_reason(std::string_view why) { return json::object{{"sent", false}, {"why", why}}; }

DeliveryWatch::DeliveryWatch(AgentKind agent, std::string before, std::string message, Clock::time_point start)
    : agent_(agent), before_(std::move(before)), message_(std::move(message)), start_(start) {
  // Reads the member, as the parameter was moved from in the initializer list.
  suggestion_ = agent_driver(agent_).suggestion_hint(before_);
}

bool DeliveryWatch::expired(Clock::time_point now) const { return elapsed(start_, now) >= kAgentWait; }

// Keeps the box for the next pass. Two equal looks in a row are how step knows that the agent has
// finished drawing.
OutcomeStep DeliveryWatch::wait(const std::string& box) {
  previous_ = box;
  return OutcomeStep{};
}

// Has two phases, split by entered(). Before Enter it waits for a settled box that shows the
// message; afterwards it waits for that box to change or vanish, which counts as sent. An empty
// reason means sent.
OutcomeStep DeliveryWatch::step(const OutcomeView& view, Clock::time_point now) {
  auto answer_with = [](std::string why) { return OutcomeStep{OutcomeStep::Kind::answer, std::move(why)}; };
  std::string box = view.box.value_or(std::string());
  if (!entered() && view.asks) return answer_with("asks");
  // Before Enter the notice stands in the message's way; after it, the message is taken as gone
  // in.
  if (view.update_notice) return answer_with(entered() ? "" : "asks");
  if (!entered()) {
    // Comes before the 5 s limits below, so a long paste is bounded only by the 30 s of expired().
    if (view.pasting) return wait(box);
    Duration since = elapsed(start_, now);
    bool shown = false;
    if (suggestion_) {
      shown = box.starts_with(kPromptMark) && box.size() > 2 && !is_blank(message_) &&
              history::same_ignoring_whitespace(std::string_view(box).substr(kPromptMark.size()), message_);
    } else {
      // After 1.5 s a settled box that differs from the earlier one is enough, even if the message
      // cannot be recognised in it.
      shown = history::screen_shows_paste(box, message_) || since > 1500ms;
    }
    bool ready = box != before_ && box == previous_ && shown;
    // Without a suggestion Enter is pressed after 5 s even if the box never settled. ready_box_ is
    // then empty, and the box to compare with must be found after the press.
    if (ready || (!suggestion_ && since > 5s)) {
      ready_box_ = ready ? std::optional<std::string>(box) : std::nullopt;
      previous_ = box;
      return OutcomeStep{OutcomeStep::Kind::press_enter, {}};
    }
    if (suggestion_ && since > 5s) return answer_with("unsure");
    return wait(box);
  }
  if (!view.box) return answer_with("");
  Duration since_press = elapsed(last_press_, now);
  // No settled box was known at the first Enter. For 2 s a steady box still showing the message is
  // taken as the one to watch; if none turns up, the message counts as sent.
  if (!after_enter_) {
    if (since_press >= 2s) return answer_with("");
    if (box != before_ && box == previous_ && history::screen_shows_paste(box, message_)) after_enter_ = box;
    return wait(box);
  }
  if (box != *after_enter_) return answer_with("");
  // Enter is not repeated in this mode; a box unchanged for 5 s is answered as "unsure".
  if (suggestion_) {
    if (since_press > 5s) return answer_with("unsure");
    return wait(box);
  }
  // Each repeat waits longer, counted from the latest press: 1.5 s after the first Enter, 3 s
  // after the second, 4.5 s after the third. Repeats thus come about 1.5, 4.5 and 9 s after the
  // first one.
  if (since_press > 1500ms * presses_ && !view.pasting) {
    previous_ = box;
    return OutcomeStep{OutcomeStep::Kind::press_enter, {}};
  }
  return wait(box);
}

void DeliveryWatch::pressed(Clock::time_point now) {
  // Only the first press adopts the box. Later ones must keep the same reference, or a change
  // between presses would go unseen.
  if (presses_ == 0) after_enter_ = std::move(ready_box_);
  last_press_ = now;
  ++presses_;
}

asio::awaitable<Result<json::value>> send_to_agent(std::shared_ptr<HostContext> host, std::string term,
                                                   std::string text, ReadyToType ready,
                                                   std::shared_ptr<std::atomic<bool>> typed) {
  // Taken before the first await, so a keystroke during the whole wait for the agent and its box
  // is noticed.
  TypedSnapshot seen = typed_snapshot(*host, term);
  bool queued = static_cast<bool>(ready);
  Prepared prepared = co_await read_input(host, term, text, queued, seen);
  if (prepared.stop) co_return std::move(prepared.stop->outcome);
  co_return co_await type_text(host, std::move(term), std::move(text), std::move(ready), std::move(typed), seen,
                               std::move(*prepared.plan));
}

// The input test and the conversation check have internal linkage here, so other code reaches them
// through this set.
AgentTyping agent_typing() {
  return AgentTyping{
      .current_conversation = current_conversation,
      .send_to_agent = send_to_agent,
      .input_is_free = input_is_free,
      .message_in_conversation = message_in_conversation,
      .forget_codex_live = forget_codex_live,
  };
}

}  // namespace corvanel::daemon
