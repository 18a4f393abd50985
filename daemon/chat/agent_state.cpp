/*
 * Turns each look at an agent's terminal into the JSON pages that tell a viewer its settings,
 * activity text, turn and question. The free functions first build a settings snapshot from the
 * stored record, the conversation's records and the screen, choosing the reader by agent kind, and
 * may add a live target and an open model menu. AgentStatePages::pass then compares that snapshot
 * and the rest of the look with what it last sent, and appends pages only for differences. Its
 * remembered values and timers carry over from one pass to the next, so passes must come in time
 * order for holds and drift to work.
 */
#include "daemon/chat/agent_state.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <boost/json.hpp>

#include "daemon/agent_io/agent_snapshot_json.hpp"
#include "daemon/agent_io/model_menus.hpp"
#include "daemon/agents/agent_driver.hpp"
#include "daemon/agents/claude/screen.hpp"
#include "daemon/agents/codex/live.hpp"
#include "daemon/agents/codex/screen.hpp"
#include "daemon/agents/opencode/screen.hpp"
#include "daemon/agents/agent_text.hpp"
#include "daemon/history/chat_pages.hpp"
#include "daemon/history/screen_readers.hpp"

namespace corvanel::daemon {

namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// How long a turn stays on after its signs vanish without an answer: signs lost at 50.0 s keep it
// on at 52.9 s and end it at 53.0 s.
constexpr auto kTurnGrace = 3s;
constexpr auto kDoingHold = 3s;
// Seconds a shown turn may drift from the expected count before it is sent again.
constexpr std::uint64_t kTurnDrift = 2;

// A record without a reporter matches no agent, whatever the driver names as its own.
bool for_agent(ReportingAgent reporter, AgentKind agent) {
  return reporter != ReportingAgent::none && reporter == agent_driver(agent).reporter;
}

bool ends_row_kind(const history::ConversationState* state, bool (*test)(std::string_view)) {
  return state != nullptr && !state->rows.empty() && test(state->rows.back().kind);
}

bool answer_or_note(std::string_view kind) { return kind == "agent" || kind == "note"; }

// Merges by age: a figure from the transcript or status line counts only if it is no older than
// the terminal's conversation and the stored record.
void claude_settings(const TermAgentRecord& stored, bool stored_base, const history::ConversationHint& hint,
                     const history::ConversationState& state, std::string_view screen, AgentSnapshot& snapshot) {
  const daemon::ClaudeTranscriptState& read = state.settings.claude;
  // Without a stored base the limit is 0 and only hint.since counts. With bound_at 100 and
  // model_at 250, a transcript model from 240 is ignored.
  const std::uint64_t stored_at = stored_base ? std::max(stored.bound_at, stored.model_at) : 0;
  if (read.model && read.model_at && !hint.session.empty() && *read.model_at >= hint.since &&
      *read.model_at >= stored_at) {
    const std::uint64_t at = *read.model_at;
    snapshot.model = read.model;
    // An older reading may fill a missing effort but not replace one observed later.
    if (read.effort && (!snapshot.effort || !snapshot.observed_at || at >= *snapshot.observed_at))
      snapshot.effort = read.effort;
    snapshot.observed_at = std::max(at, snapshot.observed_at.value_or(0));
  }
  // The screen is read before the return below, so its header counts even when no session is
  // current.
  read_claude_header(screen, snapshot, !snapshot.model.has_value());
  if (!hint.session_current || hint.session.empty()) return;
  // The newer of the status line's report and the transcript's figure, each
  // only for this conversation and not older than the terminal.
  const std::uint64_t floor = std::max(hint.since, stored_at);
  std::optional<std::uint64_t> line_at;
  if (stored.context && stored.context->session == hint.session && stored.context->at >= floor)
    line_at = stored.context->at;
  // The time of the context figure is preferred; the time of the usage stands in when there is
  // none.
  const auto read_at = read.context_at ? read.context_at : read.usage_at;
  // On equal times the status line wins: with its report at 300, a transcript figure at 300 loses
  // and one at 301 is used. If neither qualifies, context values from the stored base stay.
  const bool use_read = read.session == hint.session && read_at && *read_at >= floor && (!line_at || *read_at > *line_at);
  if (use_read) {
    snapshot.context_percent = read.percent;
    snapshot.context_used = read.used;
    snapshot.context_limit = read.limit;
    snapshot.context_display = read.context_display;
    snapshot.context_at = read_at;
  } else if (line_at) {
    const ContextUse& use = *stored.context;
    snapshot.context_percent = use.percent;
    // A used count of 0 is passed on as unknown.
    snapshot.context_used = use.used > 0 ? std::optional(use.used) : std::nullopt;
    snapshot.context_limit = use.limit;
    snapshot.context_display = use.display;
    snapshot.context_at = use.at;
  }
  // Last resort: a reading too old for the checks above still fills a blank, but leaves
  // observed_at alone so it does not look recent.
  if (!snapshot.model && read.model) snapshot.model = read.model;
  if (!snapshot.effort && read.effort) snapshot.effort = read.effort;
}

void codex_settings(const TermAgentRecord&, bool, const history::ConversationHint& hint,
                    const history::ConversationState& state, std::string_view screen, AgentSnapshot& snapshot) {
  const AgentSnapshot& read = state.settings.codex;
  // This replaces the whole snapshot, stored base included, so the reasoning menu has to be read
  // after it or its values would be lost.
  if (read.observed_at && *read.observed_at >= hint.since) snapshot = read;
  read_codex_reasoning_menu(screen, snapshot);
}

// opencode tells its settings only in its status line.
void opencode_settings(const TermAgentRecord&, bool, const history::ConversationHint&,
                       const history::ConversationState&, std::string_view screen, AgentSnapshot& snapshot) {
  OpencodeFooterFacts facts;
  read_opencode_status_line(screen, facts);
  // Each fact is taken by itself; one absent from the line keeps its stored value.
  if (facts.model) snapshot.model = facts.model;
  if (facts.context_percent) snapshot.context_percent = *facts.context_percent;
  if (facts.context_used) snapshot.context_used = facts.context_used;
  if (facts.cost_usd) snapshot.cost_usd = facts.cost_usd;
}

// A page changes a Codex conversation's settings through its live server.
// The reasoning menu shown leaves the time of its choice unknown.
void codex_live_target(std::string_view term, const history::ConversationHint& kept, std::string_view screen,
                       AgentSnapshot& snapshot) {
  snapshot.codex_target = codex_target_text(term, kept.session);
  AgentSnapshot menu;
  read_codex_reasoning_menu(screen, menu);
  // pass gives a snapshot without a time its own now_ms.
  if (menu.model) snapshot.observed_at.reset();
}

struct SettingsReader {
  // What the agent's records and screen add to the stored snapshot.
  void (*settings)(const TermAgentRecord& stored, bool stored_base, const history::ConversationHint& hint,
                   const history::ConversationState& state, std::string_view screen, AgentSnapshot& snapshot);
  // None where its settings do not change live.
  void (*live_target)(std::string_view term, const history::ConversationHint& kept, std::string_view screen,
                      AgentSnapshot& snapshot) = nullptr;
};

// In the order of AgentKind.
const std::array<SettingsReader, 3> kSettingsReaders{{
    {.settings = &codex_settings, .live_target = &codex_live_target},
    {.settings = &claude_settings},
    {.settings = &opencode_settings},
}};

// The index is not checked, so a new AgentKind needs a row in kSettingsReaders at the same
// position.
const SettingsReader& settings_reader(AgentKind kind) { return kSettingsReaders[static_cast<std::size_t>(kind)]; }

std::string page_of(json::object object) { return history::sorted_json(json::value(std::move(object))); }

}  // namespace

AgentSnapshot build_agent_snapshot(const TermAgentRecord& stored, const history::ConversationHint& hint,
                                   const history::ConversationState& state, std::string_view screen) {
  // An empty session never matches, or two unidentified conversations would share settings.
  const bool stored_base = for_agent(stored.agent, hint.agent) && !stored.session.empty() &&
                           stored.session == hint.session;
  AgentSnapshot snapshot = stored_base ? stored.snapshot : AgentSnapshot{};
  settings_reader(hint.agent).settings(stored, stored_base, hint, state, screen, snapshot);
  return snapshot;
}

void add_live_target(std::string_view term, const history::ConversationHint& kept, std::string_view screen,
                     AgentSnapshot& snapshot) {
  if (auto add = settings_reader(kept.agent).live_target) add(term, kept, screen, snapshot);
}

// A cost that is not a number differs even from itself, as the defaulted
// comparison of doubles has it.
bool snapshot_differs(const AgentSnapshot& a, const AgentSnapshot& b) { return !(a == b); }

// Keeps one id for a menu as long as it looks the same, and makes a new one when it changes.
void update_model_menu_record(TerminalRecord& record, const AgentDriver& driver, const LiveConversation& live,
                              std::optional<ModelMenu> menu, const std::optional<Question>& question,
                              AgentSnapshot& snapshot, const std::function<std::string()>& new_id,
                              std::chrono::steady_clock::time_point now) {
  // Done before the check for an open menu, so a list from another conversation goes even when no
  // menu is shown.
  if (record.model_list && (live.agent != record.model_list->agent || live.session != record.model_list->session))
    forget_model_menu(record);
  if (!menu) {
    // The same menu opened again later gets a new id, while model_list survives its closing.
    record.menu.reset();
    return;
  }
  MenuSnapshot shown = menu_snapshot(live, std::move(*menu), question);
  snapshot.menu = shown.menu;
  if (!record.menu || !(record.menu->snapshot == shown)) {
    if (question) {
      std::vector<std::string> models = driver.menu_models(shown.menu, *question);
      // An empty result leaves the earlier list in place.
      if (!models.empty())
        record.model_list = ModelList{.agent = live.agent, .session = live.session, .stored_at = now,
                                      .models = std::move(models)};
    }
    // shown is moved from here, so every use of it has to come before.
    record.menu = SentMenu{std::move(shown), new_id()};
  }
  snapshot.menu_id = record.menu->id;
}

// The next pass with an agent sends the activity text again, even an empty one, and the turn too
// unless it is updating. With no last turn there is also no grace and no verb or tokens to carry
// over.
void AgentStatePages::forget_sent() {
  last_doing_.reset();
  last_turn_.reset();
}

// Decides whether a turn is running: no agent, an update or a question means no, then come the
// signs of work, then an answer that ends it, then the grace time.
bool AgentStatePages::turn_on(const AgentPass& pass) {
  if (!pass.agent || pass.updating || pass.question) {
    turn_grace_since_.reset();
    return false;
  }
  const AgentDriver& driver = agent_driver(*pass.agent);
  bool working = pass.screen && driver.busy(*pass.screen);
  // For drivers with working_after_answer, a working status alone is not enough: the
  // conversation's last row must be something other than an answer or note.
  if (!working && pass.status.state == AgentState::working) {
    working = !driver.working_after_answer ||
              (pass.conversation != nullptr && !pass.conversation->rows.empty() &&
               !answer_or_note(pass.conversation->rows.back().kind));
  }
  if (pass.status.state == AgentState::blocked || working) {
    turn_grace_since_.reset();
    // Blocked wins over a screen that looks busy.
    return pass.status.state != AgentState::blocked;
  }
  if (ends_row_kind(pass.conversation, answer_or_note)) {
    turn_grace_since_.reset();
    return false;
  }
  if (last_turn_ && last_turn_->turn.on) {
    // The grace starts at the first pass without signs and covers only a turn already sent as on.
    if (!turn_grace_since_) turn_grace_since_ = pass.now;
    return pass.now - *turn_grace_since_ < kTurnGrace;
  }
  return false;
}

// A trailing newline marks text read from the screen. Only such text is checked against the answer
// and held through gaps; record_doing goes first and is taken as it is.
std::string AgentStatePages::doing_text(const AgentPass& pass, bool on) {
  if (!pass.agent) return {};
  std::string candidate = pass.record_doing;
  if (candidate.empty() && pass.screen) {
    candidate = agent_driver(*pass.agent).doing_text(*pass.screen);
    if (!candidate.empty()) candidate += '\n';
  }
  auto shown_as_answer = [&](const std::string& text) {
    return text.ends_with('\n') && pass.conversation != nullptr &&
           history::screen_ends_recent_answer(*pass.conversation, text);
  };
  if (shown_as_answer(candidate)) candidate.clear();
  std::string text = candidate;
  // Screen text can vanish between redraws, so the last one stays for up to kDoingHold while the
  // turn is on, unless it has since become part of the answer.
  if (candidate.empty() && on && last_doing_ && !last_doing_->empty() && last_doing_->ends_with('\n') &&
      !shown_as_answer(*last_doing_)) {
    if (!doing_hold_since_) doing_hold_since_ = pass.now;
    // A clock that went back keeps the text too.
    if (pass.now < *doing_hold_since_ || pass.now - *doing_hold_since_ < kDoingHold) text = *last_doing_;
  }
  // A hold that ran out yields empty text, which clears the timer here.
  if (text.empty() || text != last_doing_) doing_hold_since_.reset();
  return text;
}

history::Turn AgentStatePages::build_turn(const AgentPass& pass, bool on) {
  history::Turn turn;
  turn.on = on;
  if (!on) {
    turn_since_.reset();
    return turn;
  }
  if (!turn_since_) {
    turn_since_ = pass.now_ms;
    const std::uint64_t started = pass.conversation != nullptr ? pass.conversation->turn_started : 0;
    // On the first pass the turn may already be under way, so its recorded start is used if it
    // lies in the past. Later turns count from the pass that first saw them.
    if (first_pass_ && started != 0 && started < pass.now_ms) turn_since_ = started;
  }
  // Whole seconds, rounded down: 12900 against 10000 gives 2. A clock that went back gives 0
  // instead of wrapping the unsigned difference.
  turn.secs = pass.now_ms > *turn_since_ ? (pass.now_ms - *turn_since_) / 1000 : 0;
  if (pass.screen) {
    if (auto line = agent_driver(*pass.agent).turn_line(*pass.screen)) {
      if (line->secs) turn.secs = *line->secs;
      turn.verb = std::move(line->verb);
      turn.tokens = std::move(line->tokens);
    }
  }
  // Carried over so that a screen briefly missing these parts does not count as a change.
  if (last_turn_ && last_turn_->turn.on) {
    if (turn.verb.empty()) turn.verb = last_turn_->turn.verb;
    if (turn.tokens.empty()) turn.tokens = last_turn_->turn.tokens;
  }
  return turn;
}

// Viewers can count the seconds themselves, so a running turn is sent again only when its text
// changes or its seconds stray from that count.
bool AgentStatePages::turn_is_news(const history::Turn& turn, std::chrono::steady_clock::time_point now) const {
  if (!last_turn_) return true;
  const history::Turn& last = last_turn_->turn;
  if (last.on != turn.on || last.verb != turn.verb || last.tokens != turn.tokens) return true;
  if (!turn.on) return false;
  const auto since = now > last_turn_->at ? now - last_turn_->at : std::chrono::steady_clock::duration::zero();
  const std::uint64_t expected =
      last.secs + static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  // Subtracts the smaller from the larger, as the values are unsigned. With 10 sent 5 s ago, 15 is
  // expected: 13 to 17 stay quiet, 18 is sent.
  const std::uint64_t drift = turn.secs > expected ? turn.secs - expected : expected - turn.secs;
  return drift > kTurnDrift;
}

// Returns true only when it added a question page, which also happens when a question goes away.
bool AgentStatePages::pass(AgentPass pass, std::vector<std::string>& outbox) {
  // The snapshot: approval prompt and the time it was seen.
  AgentSnapshot& snapshot = pass.snapshot;
  if (!pass.agent) snapshot = AgentSnapshot{};
  if (pass.agent && pass.question && pass.screen) {
    snapshot.approval_prompt = pass.status.kind == std::optional<std::string>("permission") ||
                               history::screen_asks(*pass.question, *pass.agent, *pass.screen);
  }
  // Compared before the time is filled in below; otherwise now_ms would make an unchanged snapshot
  // differ on every pass.
  const bool changed = snapshot_differs(snapshot, last_snapshot_);
  last_snapshot_ = snapshot;
  if (!(snapshot == AgentSnapshot{}) && !snapshot.observed_at) snapshot.observed_at = pass.now_ms;
  const json::value settings(agent_snapshot_json(snapshot));

  // For a fresh viewer the settings travel in the first page already in the outbox, so the
  // settings page at the end is skipped.
  if (pass.fresh && !outbox.empty()) history::put_fresh_prefix(outbox.front(), settings, pass.pending);

  const bool on = turn_on(pass);
  if (pass.agent) {
    std::string doing = doing_text(pass, on);
    if (doing != last_doing_) {
      outbox.push_back(page_of(json::object{{"doing", doing}}));
      last_doing_ = std::move(doing);
    }
  }

  // Built even when it will not be sent, because a turn that is off must clear turn_since_.
  history::Turn turn = build_turn(pass, on);
  if (pass.agent && !pass.updating && turn_is_news(turn, pass.now)) {
    outbox.push_back(page_of(json::object{{"turn", history::turn_to_value(turn)}}));
    last_turn_ = SentTurn{turn, pass.now};
  }
  // Cleared only after build_turn has used it, and only once an agent was there.
  if (pass.agent) first_pass_ = false;

  const auto& question = pass.question;
  const bool question_changed =
      question.has_value() != last_question_.has_value() ||
      (question && (question->asks != last_question_->asks || question->about != last_question_->about ||
                    question->more != last_question_->more ||
                    question->choices.size() != last_question_->choices.size() ||
                    !history::same_choices(question->choices, last_question_->choices)));
  // The question page carries the settings with it, hence the return before the separate settings
  // page. A question that went away is sent as an empty one.
  if (question_changed) {
    last_question_ = question;
    json::object page = history::question_to_value(question.value_or(Question{})).as_object();
    page["settings"] = settings;
    outbox.push_back(page_of(std::move(page)));
    return true;
  }
  if (changed && !pass.fresh) outbox.push_back(page_of(json::object{{"settings", settings}}));
  return false;
}

}  // namespace corvanel::daemon
