#include "daemon/agent_io/questions.hpp"

#include <chrono>
#include <cstdio>
#include <utility>

#include "core/siphash.hpp"
#include "core/utf8.hpp"
#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/agents/claude/screen.hpp"
#include "daemon/agents/opencode/screen.hpp"
#include "daemon/terminals/lifecycle.hpp"
#include "daemon/terminals/tmux_commands.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxQuestionBytes = 12000;
constexpr auto kEscapeWindow = 3s;
constexpr auto kEscapePoll = 80ms;
constexpr auto kEscapeRepeat = 600ms;

asio::awaitable<SessionResult<void>> press_escape_key(HostContext& host, std::string term) {
  std::vector<std::string> keys{"Escape"};
  co_return co_await tmux::send_keys(*host.sessions, std::move(term), std::move(keys));
}

}  // namespace

asio::awaitable<Result<PendingAsk>> read_pending_ask(std::shared_ptr<HostContext> host, std::string term,
                                                     TermStatus status, std::optional<AgentKind> agent) {
  auto screen = co_await capture_screen(*host->sessions, term);
  if (!screen) co_return to_error(screen.error());
  std::optional<ScreenQuestion> question;
  if (agent) {
    const AgentDriver& driver = driver_of(*host, *agent);
    question = driver.screen_question(*screen, status.detail);
    if (question && status.kind == "permission") {
      question->answerable = driver.permission_answerable(driver, *screen, *question);
    }
  }
  if (question && !utf8::trim(question->shown.about).empty()) {
    co_return PendingAsk{.about = std::move(question->shown.about),
                         .choices = std::move(question->shown.choices),
                         .asked = status.updated_at,
                         .answerable = question->answerable && !question->shown.more};
  }
  bool from_detail = status.kind == "permission" && !utf8::trim(status.detail).empty();
  co_return PendingAsk{.about = from_detail ? status.detail : status.msg, .asked = status.updated_at};
}

std::string question_fingerprint(const PendingAsk& ask) {
  SipHasher13 hasher;
  hasher.write(ask.about).write_u8(0xff);
  for (const Choice& choice : ask.choices) hasher.write_u32_le(choice.n).write(choice.label).write_u8(0xff);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hasher.finish()));
  return text;
}

std::optional<std::string> question_id(const PendingAsk& ask) {
  if (!ask.answerable || utf8::trim(ask.about).empty() || ask.about.size() > kMaxQuestionBytes) return std::nullopt;
  return question_fingerprint(ask);
}

asio::awaitable<Result<PendingAsk>> answer_permission(std::shared_ptr<HostContext> host, std::string term,
                                                      bool viewer) {
  TermStatus snapshot = terminal_status(host->terminals, term);
  if (snapshot.state != AgentState::blocked) co_return fail("nothing to answer: the terminal is not waiting");
  auto live = co_await live_terminals(*host->sessions);
  if (!live) co_return to_error(live.error());
  std::optional<AgentKind> agent;
  if (auto pane = live->panes.find(term); pane != live->panes.end()) {
    auto found = std::find_if(live->terms.begin(), live->terms.end(), [&](const Term& t) { return t.id == term; });
    Term plain{.id = term};
    agent = running_agent(*host, found != live->terms.end() ? *found : plain, pane->second);
  }
  auto ask = co_await read_pending_ask(host, term, snapshot, agent);
  if (!ask || viewer || snapshot.kind != "permission" || !snapshot.keys) co_return ask;
  // One locked compare-and-store: of two answers read against the same
  // prompt with different ids, the later one finds it changed.
  auto stored = record_status_answer(host->terminals, term, snapshot, question_id(*ask));
  if (!stored || stored->approval_sent) {
    co_return fail("the terminal is no longer asking that; open it to see what it asks now");
  }
  ask->asked = stored->updated_at;
  co_return ask;
}

asio::awaitable<Result<void>> press_escape(std::shared_ptr<HostContext> host, std::string term) {
  base::Clock& clock = host->sessions->clock();
  auto start = clock.now();
  if (auto sent = co_await press_escape_key(*host, term); !sent) co_return to_error(sent.error());
  auto last_press = start;
  auto since = [&clock](base::Clock::time_point from) {
    auto now = clock.now();
    return now > from ? now - from : base::Clock::duration::zero();
  };
  while (since(start) < kEscapeWindow) {
    co_await clock.sleep_for(kEscapePoll);
    auto screen = co_await capture_screen(*host->sessions, term);
    if (!screen) co_return to_error(screen.error());
    std::optional<bool> armed = opencode_interrupt_armed(*screen);
    if (armed == true) {
      auto sent = co_await press_escape_key(*host, term);
      if (!sent) co_return to_error(sent.error());
      co_return Result<void>();
    }
    if (since(last_press) <= kEscapeRepeat) continue;
    if (!armed) co_return Result<void>();
    auto sent = co_await press_escape_key(*host, term);
    if (!sent) co_return to_error(sent.error());
    last_press = clock.now();
  }
  co_return Result<void>();
}

}  // namespace corvanel::daemon
