/*
 * Works out agent states from pane titles, captured screens and stored conversations, and writes
 * them into the terminals' statuses and records. refresh_agent_states runs the steps in order,
 * because later ones read what earlier ones leave behind: the Codex title watch tells the
 * conversation search which terminals are busy, and the screen check settles statuses before stale
 * working states are looked for. The steps share the per-terminal records behind
 * host.terminals.mutex. Each copies what it needs under that lock and lets it go before awaiting,
 * since a std::mutex must be unlocked by the thread that locked it and a coroutine may resume on
 * another.
 */
#include "daemon/agent_io/agent_upkeep.hpp"

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/blocking.hpp"
#include "core/utf8.hpp"
#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/agent_io/agent_memory.hpp"
#include "daemon/agent_io/paste_typing.hpp"
#include "daemon/agent_io/conversation_topics.hpp"
#include "daemon/agent_io/input_notes.hpp"
#include "daemon/agent_io/live_conversation.hpp"
#include "daemon/agent_io/screen_reads.hpp"
#include "daemon/agent_io/term_rows.hpp"
#include "daemon/agents/claude/screen.hpp"
#include "daemon/agents/codex/screen.hpp"
#include "daemon/agents/codex/title.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/history/read_conversation.hpp"
#include "daemon/history/sent_message.hpp"
#include "daemon/terminals/tmux_commands.hpp"

namespace corvanel::daemon {

namespace {

// Least time between two conversation searches of one terminal; search_due lets the next one run
// only after more than this has passed.
constexpr auto kSearchPause = std::chrono::seconds(3);
constexpr std::uint64_t kHistoryLines = 200;
constexpr std::size_t kDoneMessageChars = 200;

// A failed capture becomes an empty optional, so callers skip that terminal and go on with the
// rest.
boost::asio::awaitable<std::optional<std::string>> plain_screen(HostContext& host, std::string term) {
  auto captured = co_await capture_screen(*host.sessions, std::move(term));
  if (!captured) co_return std::nullopt;
  co_return std::move(captured).value();
}

TermStatus status_of(AgentState state) {
  TermStatus status;
  status.state = state;
  return status;
}

// The choices keep their order on the screen, and check_agent_screens compares them as a list to
// tell one dialog from the next.
TermStatus question_status(const Question& question) {
  TermStatus status = blocked_status("question", question.asks);
  for (const Choice& choice : question.choices) status.options.push_back(choice.label);
  return status;
}

// A terminal without a record is left alone, so clearing the flag late does not bring back a
// record erased while a screen was being read.
void set_screen_check(HostContext& host, const std::string& term, bool wanted) {
  std::lock_guard lock(host.terminals.mutex);
  if (TerminalRecord* record = host.terminals.value.find(term)) record->screen_check = wanted;
}

bool screen_check_of(HostContext& host, const std::string& term) {
  std::lock_guard lock(host.terminals.mutex);
  const TerminalRecord* record = host.terminals.value.find(term);
  return record != nullptr && record->screen_check;
}

// Both answers name the same conversation the same way.
bool same_conversation(const LiveConversation& a, const LiveConversation& b) {
  // A different `since` means another run of the agent, even in the same folder. For a managed
  // conversation the folder is not compared.
  return a.agent == b.agent && a.session == b.session && a.since == b.since && a.managed == b.managed &&
         (a.managed || a.cwd == b.cwd);
}

// Gives copies of the ids, so the caller can look up terminals and await searches without holding
// the records' lock.
std::vector<std::string> active_codex_titles(HostContext& host) {
  std::vector<std::string> ids;
  std::lock_guard lock(host.terminals.mutex);
  for (const auto& [id, record] : host.terminals.value.by_id) {
    if (record.codex.title && record.codex.title->busy) ids.push_back(id);
  }
  return ids;
}

// True when the search may run now; the time is kept when it may.
bool search_due(HostContext& host, const std::string& term) {
  base::Clock::time_point now = host.sessions->clock().now();
  std::lock_guard lock(host.terminals.mutex);
  TerminalRecord& record = host.terminals.value.of(term);
  // A search at 10.0 s blocks the next one up to and including 13.0 s. A refused call leaves the
  // stored time as it was, so frequent lists cannot push the next search further away.
  if (record.codex.session_lookup_at && now - *record.codex.session_lookup_at <= kSearchPause) return false;
  record.codex.session_lookup_at = now;
  return true;
}

// Matches the terminal's history against stored conversations and keeps the match as the
// terminal's last session. The running conversation is looked up before and after the search, and
// the match is stored only if both lookups agree.
boost::asio::awaitable<void> search_codex_conversation(HostContext& host, std::string term) {
  // Holds the host alive across the awaits below; this needs a host that is already owned by a
  // shared_ptr.
  std::shared_ptr<HostContext> shared = host.shared_from_this();
  const AgentTyping& typing = agent_typing_of(host);
  // Drops the remembered answer so that the first lookup shows the present conversation and not
  // one from a few seconds ago.
  typing.forget_codex_live(host, term);
  auto first = co_await typing.current_conversation(shared, term);
  if (!first || !*first || !driver_of(host, (*first)->agent).session_found_by_message) co_return;
  LiveConversation found = **first;
  auto history = co_await tmux::capture_history(*host.sessions, term, kHistoryLines);
  if (!history) co_return;
  AgentDataPaths paths = data_paths_of(host);
  history::ConversationHint hint = conversation_hint(found);
  // The closure owns its paths, hint and text because it runs on the blocking pool, apart from
  // this coroutine's locals.
  auto match = [paths = std::move(paths), hint = std::move(hint), text = std::move(*history)] {
    return history::find_message_conversation(paths, hint, text);
  };
  std::optional<std::string> matched;
  try {
    matched = co_await base::run_blocking(std::move(match));
  } catch (const std::exception&) {
    co_return;
  }
  if (!matched) co_return;
  // Without this the second lookup could return the answer the first one left behind, and the
  // comparison below would prove nothing.
  if (found.managed) typing.forget_codex_live(host, term);
  auto second = co_await typing.current_conversation(shared, term);
  // The user may have switched conversation or restarted the agent while the files were searched;
  // storing the match then would tie the terminal to the wrong session.
  if (!second || !*second || !same_conversation(found, **second)) co_return;
  co_await set_last_session(*host.sessions, term, std::move(*matched));
}

// What one Claude Code screen decides; nothing when it decides nothing.
boost::asio::awaitable<std::optional<TermStatus>> claude_screen_status(HostContext& host, const std::string& term,
                                                                       const TermStatus& current,
                                                                       const std::string& screen, AgentKind agent) {
  std::shared_ptr<HostContext> shared = host.shared_from_this();
  auto question = co_await read_question_screen(shared, term, screen, current.detail, agent);
  if (question) {
    // Already blocked, so the stored status stays, with whatever message and options it has.
    if (current.state == AgentState::blocked) co_return std::nullopt;
    co_return question_status(question->shown);
  }
  if (claude_screen_busy(screen)) {
    if (current.state == AgentState::working) co_return std::nullopt;
    co_return status_of(AgentState::working);
  }
  // Neither busy nor at a prompt, the screen may be half drawn or show something else, so it is no
  // proof that the turn ended.
  if (!read_claude_prompt(screen)) co_return std::nullopt;
  auto live = co_await agent_typing_of(host).current_conversation(shared, term);
  if (!live || !*live) co_return std::nullopt;
  AgentDataPaths paths = data_paths_of(host);
  auto view = std::make_shared<history::ConversationView>();
  history::ConversationHint hint = conversation_hint(**live);
  history::ConversationRead read = co_await history::read_conversation(screen, view, std::move(hint), std::move(paths));
  if (read.rows.empty()) co_return std::nullopt;
  const history::ChatRow& last = read.rows.back();
  // A closing note gives a default status, while a closing agent row means the turn is done and
  // supplies its message. After any other kind of row the agent may still have to answer, so
  // nothing is decided.
  if (last.kind == "note") co_return TermStatus{};
  if (last.kind == "agent") {
    TermStatus done = status_of(AgentState::done);
    done.msg = utf8::shorten_text(last.text, kDoneMessageChars);
    co_return done;
  }
  co_return std::nullopt;
}

}  // namespace

bool is_codex_pane(const LiveTerminals& live, const std::string& id) {
  auto pane = live.panes.find(id);
  if (pane == live.panes.end() || !pane_is_live(pane->second)) return false;
  const AgentDriver& codex = agent_driver(AgentKind::codex);
  if (codex.runs_as(pane_program(pane->second))) return true;
  // A bare "node" command could be any program, so it counts only when the terminal itself was
  // started for Codex.
  if (pane->second.command != "node") return false;
  auto term = std::ranges::find(live.terms, id, &Term::id);
  return term != live.terms.end() && term->agent == agent_key(AgentKind::codex);
}

// Works in two passes. The first awaits screens and collects ids in `asking` and `quiet`; the
// second applies titles and those sets to the records under one lock, without awaiting.
boost::asio::awaitable<void> read_codex_states(HostContext& host, const LiveTerminals& live) {
  std::set<std::string> asking;
  std::set<std::string> quiet;
  for (const auto& [id, pane] : live.panes) {
    if (!is_codex_pane(live, id)) continue;
    bool action = parse_codex_action_title(pane.title).kind == CodexTitle::Kind::action;
    bool active = false;
    if (!action) {
      std::lock_guard lock(host.terminals.mutex);
      const TerminalRecord* record = host.terminals.value.find(id);
      // This is the busy flag left by the previous refresh; the present titles are applied only in
      // the second pass.
      active = record != nullptr && record->codex.title && record->codex.title->busy;
    }
    // Capturing a screen costs a tmux call, so it is done only where the title leaves doubt: an
    // action title, or a title without a topic on a terminal not known to be busy.
    if (!action && (active || !codex_title_topic(pane.title).empty())) continue;
    auto screen = co_await plain_screen(host, id);
    if (!screen) continue;
    // An action title alone does not make a question; the screen has to show one as well.
    if (action && (codex_questions_waiting(*screen) || codex_question_open(*screen))) asking.insert(id);
    if (!action && !codex_is_working(*screen)) quiet.insert(id);
  }

  std::uint64_t now = base::wall_ms(host.sessions->clock());
  std::vector<std::pair<std::string, TermStatus>> news;
  {
    std::lock_guard lock(host.terminals.mutex);
    for (auto& [id, record] : host.terminals.value.by_id) {
      // The pane is gone, so a watch kept here would let the conversation search go on treating
      // the terminal as busy.
      if (record.codex.title && !live.panes.contains(id)) record.codex.title.reset();
    }
    for (const auto& [id, pane] : live.panes) {
      std::optional<TermStatus> status;
      if (is_codex_pane(live, id)) {
        TerminalRecord& record = host.terminals.value.of(id);
        if (!record.codex.title) record.codex.title.emplace();
        // A quiet terminal's title is passed as empty, so that the screen's evidence of no work
        // outweighs whatever the title still says.
        std::string_view title = quiet.contains(id) ? std::string_view() : std::string_view(pane.title);
        status = codex_title_status(*record.codex.title, title, now);
      } else if (TerminalRecord* record = host.terminals.value.find(id); record && record->codex.title) {
        // The pane no longer runs Codex. If it was busy when Codex left, its status returns to the
        // default, and the fresh watch keeps the old run's title from carrying over.
        bool was_active = record->codex.title->busy;
        record->codex.title = CodexTitleWatch{};
        if (was_active) status = TermStatus{};
      }
      if (!status) continue;
      if (asking.contains(id)) status->kind = "question";
      TerminalRecord& record = host.terminals.value.of(id);
      // Codex's title now speaks for this terminal: with a reporter set and the flag off,
      // check_agent_screens passes it over.
      record.screen_check = false;
      record.reporter = "codex";
      news.emplace_back(id, std::move(*status));
    }
  }
  // Stored after the records' lock is let go: the status map is never
  // taken inside it.
  bool changed = false;
  for (auto& [id, status] : news) {
    if (store_status_unless_blocked(host.terminals, id, StatusUpdate{.status = std::move(status)})) changed = true;
  }
  if (changed) save_agent_memory(host);
}

boost::asio::awaitable<void> find_codex_conversations(HostContext& host, const LiveTerminals&) {
  std::vector<std::string> due;
  for (const std::string& id : active_codex_titles(host)) {
    // A terminal that already has a session is dropped before search_due, so only terminals that
    // will be searched have their search time stamped.
    std::optional<Term> term = find_terminal(*host.sessions, id);
    if (!term || !term->last_session.empty()) continue;
    if (search_due(host, id)) due.push_back(id);
  }
  for (const std::string& id : due) co_await search_codex_conversation(host, id);
}

boost::asio::awaitable<void> check_agent_screens(HostContext& host, const LiveTerminals& live) {
  std::vector<std::pair<std::string, bool>> ids;  // with whether an agent reported for it
  {
    std::lock_guard lock(host.terminals.mutex);
    for (const Term& term : live.terms) {
      const TerminalRecord* record = host.terminals.value.find(term.id);
      std::string_view reporter = record ? std::string_view(record->reporter) : std::string_view();
      if (reporter.empty()) {
        // No reporter yet, so the screen is the only source. Reported terminals join below only
        // while their screen check is on and their reporter is one that screens mend.
        ids.emplace_back(term.id, false);
      } else if (record->screen_check && mended_reporter(host, reporter)) {
        ids.emplace_back(term.id, true);
      }
    }
  }
  std::shared_ptr<HostContext> shared = host.shared_from_this();
  for (const auto& [id, reported] : ids) {
    auto pane = live.panes.find(id);
    if (pane == live.panes.end()) continue;
    auto term = std::find_if(live.terms.begin(), live.terms.end(), [&](const Term& t) { return t.id == id; });
    if (term == live.terms.end()) continue;
    std::optional<AgentKind> agent = running_agent(host, *term, pane->second);
    if (!agent) continue;
    // A report's screen check is for an agent whose reports its screen mends.
    const AgentDriver& driver = driver_of(host, *agent);
    if (reported ? !driver.reports_mended_by_screen : !driver.screen_tells_status) continue;
    TermStatus current = terminal_status(host.terminals, id);
    auto screen = co_await plain_screen(host, id);
    if (!screen) continue;
    std::optional<TermStatus> decided;
    if (reported) {
      decided = co_await claude_screen_status(host, id, current, *screen, *agent);
    } else {
      auto question = co_await read_question_screen(shared, id, *screen, current.detail, *agent);
      // Only a status of kind "question" may be replaced or ended from here; a terminal blocked
      // for another reason keeps its status.
      bool asking = current.state == AgentState::blocked && current.kind == "question";
      if (question) {
        // One dialog leads to the next (sign-in choices, then the ways in).
        TermStatus shown = question_status(question->shown);
        // If the stored question offers A and B and the screen now offers C and D, the status is
        // replaced although the terminal was blocked already.
        bool other = asking && (shown.msg != current.msg || shown.options != current.options);
        if (current.state != AgentState::blocked || other) decided = std::move(shown);
      } else if (asking) {
        // The dialog has gone from the screen, and as no agent has reported, nothing else would
        // end the question.
        decided = status_of(AgentState::idle);
      }
    }
    if (decided) {
      set_terminal_status(host.terminals, id, *decided, false);
      save_agent_memory(host);
    }
    if (!reported) continue;
    // The flag stays on only while the agent is working: undecided and still working keeps it, a
    // decision of done or blocked drops it. A failed capture skips this point, so the next refresh
    // tries again.
    bool keep = decided ? decided->state == AgentState::working : current.state == AgentState::working;
    if (!keep) set_screen_check(host, id, false);
  }
}

boost::asio::awaitable<std::set<std::string>> find_stale_working(HostContext& host, const LiveTerminals& live) {
  std::set<std::string> stale;
  const std::uint64_t quiet_ms = host.quiet_secs * 1000;
  for (const auto& [id, pane] : live.panes) {
    TermStatus status = terminal_status(host.terminals, id);
    std::uint64_t now = base::wall_ms(host.sessions->clock());
    // A status stamped later than the clock reads gets age 0; the unsigned subtraction would
    // otherwise wrap to a huge age and make it look stale.
    std::uint64_t age_ms = now > status.updated_at ? now - status.updated_at : 0;
    if (!mended_reporter(host, agent_name_of(host, id)) && !screen_check_of(host, id)) continue;
    if (status.state != AgentState::working || !pane_is_live(pane)) continue;
    // Both must have been quiet for the whole time. With quiet_secs at 30, a status 30000 ms old
    // and a pane idle for 30 s pass, while a status of 29999 ms does not. This comes before the
    // capture, so few screens are read.
    if (age_ms < quiet_ms || pane.idle < host.quiet_secs) continue;
    auto screen = co_await plain_screen(host, id);
    if (!screen || !claude_screen_busy(*screen)) stale.insert(id);
  }
  co_return stale;
}

boost::asio::awaitable<std::set<std::string>> refresh_agent_states(HostContext& host, LiveTerminals& live) {
  co_await read_codex_states(host, live);
  co_await find_codex_conversations(host, live);
  co_await check_agent_screens(host, live);
  co_await fill_topics(host, live);
  co_return co_await find_stale_working(host, live);
}

}  // namespace corvanel::daemon
