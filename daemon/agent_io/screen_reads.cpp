#include "daemon/agent_io/screen_reads.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/terminals/lifecycle.hpp"
#include "daemon/terminals/tmux_commands.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr int kSettleCaptures = 25;
constexpr auto kSettlePause = 30ms;

}  // namespace

asio::awaitable<std::optional<std::string>> capture_settled_screen(std::shared_ptr<HostContext> host,
                                                                   std::string term, AgentKind agent) {
  auto screen = co_await capture_screen(*host->sessions, term);
  if (!screen) co_return std::nullopt;
  const AgentDriver& driver = driver_of(*host, agent);
  for (int capture = 0; capture < kSettleCaptures && !driver.settled(driver, *screen); ++capture) {
    co_await host->sessions->clock().sleep_for(kSettlePause);
    screen = co_await capture_screen(*host->sessions, term);
    if (!screen) co_return std::nullopt;
  }
  co_return std::move(*screen);
}

asio::awaitable<std::optional<ScreenQuestion>> read_question_screen(std::shared_ptr<HostContext> host,
                                                                    std::string term, std::string screen,
                                                                    std::string detail, AgentKind agent) {
  const AgentDriver& driver = driver_of(*host, agent);
  if (driver.dialog_shown(driver, screen)) {
    auto styled = co_await capture_screen_styled(*host->sessions, term);
    if (!styled) co_return std::nullopt;
    if (auto question = driver.styled_question(*styled)) co_return question;
  }
  co_return driver.screen_question(screen, detail);
}

asio::awaitable<Result<std::string>> find_live_terminal(std::shared_ptr<HostContext> host, std::string term) {
  auto live = co_await live_terminals(*host->sessions);
  if (!live) co_return to_error(live.error());
  auto pane = live->panes.find(term);
  if (pane != live->panes.end() && !pane->second.live_cwd.empty()) co_return pane->second.live_cwd;
  co_return fail("no such terminal: " + term);
}

asio::awaitable<Result<LivePane>> sign_in_step(std::shared_ptr<HostContext> host, std::string term) {
  auto live = co_await live_terminals(*host->sessions);
  if (!live) co_return to_error(live.error());
  bool signing_in = std::any_of(live->terms.begin(), live->terms.end(),
                                [&](const Term& t) { return t.id == term && t.agent == "login"; });
  if (!signing_in) co_return fail("nobody is being signed in there");
  auto pane = live->panes.find(term);
  if (pane == live->panes.end()) co_return fail("the terminal was closed");
  co_return pane->second;
}

void keep_login_sessions(std::vector<Term>& terms, std::string_view agent) {
  std::erase_if(terms, [&](const Term& t) { return t.agent != "login" || t.agent_session != agent; });
}

}  // namespace corvanel::daemon
