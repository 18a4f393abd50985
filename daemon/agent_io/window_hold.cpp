/*
 * Makes a terminal's tmux window taller for a while so that a long question can be read in full,
 * and gives it its old size back afterwards. read_choice_question checks that a question is really
 * on screen and hands over to read_full_question, which returns a WindowHold that keeps the answer
 * lock and the size hold while the window is tall. Destroying the hold starts a background task
 * that shrinks the window. The old size is also kept in a tmux option, from which
 * restore_enlarged_windows can repair windows after the daemon was stopped midway.
 */
#include "daemon/agent_io/window_hold.hpp"

#include <chrono>
#include <utility>

#include "base/task.hpp"
#include "core/decimal.hpp"
#include "daemon/agent_io/agent_intake.hpp"
#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/agent_io/input_notes.hpp"
#include "daemon/agent_io/screen_reads.hpp"
#include "daemon/terminals/lifecycle.hpp"
#include "daemon/terminals/tmux_commands.hpp"
#include "daemon/terminals/tmux_run.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// With 30 ms between attempts, the wait for a full drawing is about 1.8 seconds and the wait after
// shrinking about 0.6, plus the time the captures take.
constexpr int kDrawAttempts = 60;
constexpr int kRedrawAttempts = 20;
constexpr auto kAttemptPause = 30ms;

std::string window_target(std::string_view term) { return tmux::pane_target(term); }

// Keeps the size as text such as 80x24 in an option of the window itself, so it outlives the
// daemon. True only if tmux ran and reported success.
asio::awaitable<bool> save_size_option(HostContext& host, std::string_view term, std::uint32_t columns,
                                       std::uint32_t rows) {
  std::string value = std::to_string(columns) + "x" + std::to_string(rows);
  std::vector<std::string> arguments{"set-option", "-w", "-t", window_target(term), std::string(kSavedSizeOption),
                                     value};
  auto out = co_await tmux::run_tmux(host.sessions->tmux_server(), std::move(arguments));
  co_return out && out->success();
}

// Unsets the option. A failure is ignored: a leftover value does no more than make a later start
// look at the window again, and restore_window_size acts only if it still has the enlarged size.
asio::awaitable<void> clear_size_option(HostContext& host, std::string_view term) {
  std::vector<std::string> arguments{"set-option", "-w", "-u", "-t", window_target(term),
                                     std::string(kSavedSizeOption)};
  auto out = co_await tmux::run_tmux(host.sessions->tmux_server(), std::move(arguments));
  (void)out;
}

// Reads "80x24" as 80 columns and 24 rows. An unset option arrives as empty text and has no x, so
// it gives nothing, and neither does a zero on either side.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_saved_size(std::string_view text) {
  std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto columns = parse_decimal<std::uint32_t>(text.substr(0, x));
  auto rows = parse_decimal<std::uint32_t>(text.substr(x + 1));
  if (!columns || !rows || *columns == 0 || *rows == 0) return std::nullopt;
  return std::pair(*columns, *rows);
}

// Takes its arguments by value because the WindowHold that starts it is gone before it ends. The
// saved size is cleared only after the resize, so a stop in between can still be repaired. The
// answer lock is let go last, so whoever waits for it does not find the window still tall.
asio::awaitable<void> restore_window_task(std::shared_ptr<HostContext> host, std::string term, AgentKind agent,
                                          std::uint32_t columns, std::uint32_t rows,
                                          std::shared_ptr<base::WatchSender<bool>> hold,
                                          std::optional<base::AsyncMutex::Guard> guard) {
  co_await restore_window_size(host, term, agent, columns, rows);
  co_await clear_size_option(*host, term);
  set_size_hold(*hold, false);
  guard.reset();
}

}  // namespace

// The size hold is looked up through host_ and term_, so both must be declared before hold_ in the
// class.
WindowHold::WindowHold(asio::any_io_executor executor, std::shared_ptr<HostContext> host, std::string term,
                       AgentKind agent, std::uint32_t columns, std::uint32_t rows, base::AsyncMutex::Guard guard)
    : executor_(std::move(executor)),
      host_(std::move(host)),
      term_(std::move(term)),
      hold_(size_hold_for(*host_, term_)),
      agent_(agent),
      columns_(columns),
      rows_(rows),
      guard_(std::move(guard)) {}

// A moved-from shared pointer is null, which marks the source as having nothing to restore. The
// guard is exchanged for an empty optional because moving from an optional would leave it engaged.
WindowHold::WindowHold(WindowHold&& other) noexcept
    : executor_(std::move(other.executor_)),
      host_(std::move(other.host_)),
      term_(std::move(other.term_)),
      hold_(std::move(other.hold_)),
      agent_(other.agent_),
      columns_(other.columns_),
      rows_(other.rows_),
      guard_(std::exchange(other.guard_, std::nullopt)) {}

// A destructor cannot wait, so the work goes to a detached task that takes over the members, lock
// included. The window may still be tall when this returns.
WindowHold::~WindowHold() {
  if (!host_) return;
  base::spawn(executor_, restore_window_task(std::move(host_), std::move(term_), agent_, columns_, rows_,
                                             std::move(hold_), std::move(guard_)))
      .detach();
}

asio::awaitable<std::optional<WindowHold>> read_choice_question(std::shared_ptr<HostContext> host, std::string term) {
  // Asked before the lock is taken, so a terminal without a question costs neither a wait nor a
  // tmux call.
  if (terminal_status(host->terminals, term).kind != "question") co_return std::nullopt;
  std::shared_ptr<base::AsyncMutex> lock = answer_lock_for(*host, term);
  // Held from before the screen is read and passed on into the hold, so checking the question and
  // enlarging the window happen under one lock.
  base::AsyncMutex::Guard guard = co_await lock->lock();
  auto live = co_await live_terminals(*host->sessions);
  if (!live) co_return std::nullopt;
  auto pane = live->panes.find(term);
  if (pane == live->panes.end()) co_return std::nullopt;
  auto record = std::find_if(live->terms.begin(), live->terms.end(), [&](const Term& t) { return t.id == term; });
  // Stands in when the pane exists but the terminal is not in the list; only its id is known then.
  Term plain{.id = term};
  std::optional<AgentKind> agent = running_agent(*host, record != live->terms.end() ? *record : plain, pane->second);
  if (!agent) co_return std::nullopt;
  auto screen = co_await capture_settled_screen(host, term, *agent);
  // The stored status can lag behind the terminal, so the question must also be found on the
  // settled screen.
  if (!screen || !is_question_status(*host, agent, term, *screen)) co_return std::nullopt;
  co_return co_await read_full_question(std::move(host), std::move(term), *agent, std::move(guard));
}

asio::awaitable<std::optional<WindowHold>> read_full_question(std::shared_ptr<HostContext> host, std::string term,
                                                              AgentKind agent, base::AsyncMutex::Guard guard) {
  auto size = co_await tmux::window_size(*host->sessions, term);
  // Three cases end here: the size could not be read, there is no window, or it already has at
  // least the enlarged height and needs no growing.
  if (!size || !*size || (*size)->second >= kEnlargedRows) co_return std::nullopt;
  auto [columns, rows] = **size;
  set_size_hold(*size_hold_for(*host, term), true);
  auto executor = co_await asio::this_coro::executor;
  // Built before the first step that can fail, so that its destructor undoes the size hold, the
  // option and the resize on every way out.
  std::optional<WindowHold> hold(std::in_place, executor, host, term, agent, columns, rows, std::move(guard));
  // Kept before the window grows: a daemon stopped from here on finds it at
  // its next start.
  bool grown = co_await save_size_option(*host, term, columns, rows);
  if (grown) {
    auto resized = co_await tmux::resize_window(*host->sessions, term, columns, kEnlargedRows);
    grown = resized.ok();
  }
  if (!grown) {
    // Starts the restore task. If the window did not grow, that leaves its size alone and still
    // clears the option and the size hold.
    hold.reset();
    co_return std::nullopt;
  }
  const AgentDriver& driver = driver_of(*host, agent);
  // Stops at the first complete drawing. Running out of attempts is not a failure: the hold is
  // returned all the same.
  for (int attempt = 0; attempt < kDrawAttempts; ++attempt) {
    auto screen = co_await tmux::capture_pane(*host->sessions, term, driver.question_in_colours);
    if (screen && driver.question_drawn(driver, *screen)) break;
    co_await host->sessions->clock().sleep_for(kAttemptPause);
  }
  co_return hold;
}

asio::awaitable<void> restore_window_size(std::shared_ptr<HostContext> host, std::string term,
                                          std::optional<AgentKind> agent, std::uint32_t columns,
                                          std::uint32_t rows) {
  auto size = co_await tmux::window_size(*host->sessions, term);
  // Shrinks the window only if it still has exactly the size it was given: the old columns and the
  // enlarged rows. If it was resized in the meantime, say from 80 to 100 columns, the newer size
  // stands.
  if (!size || !*size || **size != std::pair(columns, kEnlargedRows)) co_return;
  auto resized = co_await tmux::resize_window(*host->sessions, term, columns, rows);
  (void)resized;
  // At the daemon's start the agent is not known, so there is no redraw to wait for.
  if (!agent) co_return;
  const AgentDriver& driver = driver_of(*host, *agent);
  for (int attempt = 0; attempt < kRedrawAttempts; ++attempt) {
    // Pauses before the first look, to give the agent time to react to the new size. A failed
    // capture ends the wait too.
    co_await host->sessions->clock().sleep_for(kAttemptPause);
    auto screen = co_await capture_screen(*host->sessions, term);
    if (!screen || driver.redrawn(driver, *screen)) co_return;
  }
}

asio::awaitable<void> restore_enlarged_windows(std::shared_ptr<HostContext> host) {
  // One line for each window, such as p-aaaa0001, a tab and 80x24. The part after the tab is empty
  // where the option is not set.
  std::string format = "#{session_name}\t#{" + std::string(kSavedSizeOption) + "}";
  std::vector<std::string> arguments{"list-windows", "-a", "-F", format};
  auto out = co_await tmux::run_tmux(host->sessions->tmux_server(), std::move(arguments));
  if (!out || !out->success()) co_return;
  std::string_view rest = out->stdout_bytes;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a line break leaves nothing over and so ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || !line.starts_with("p-")) continue;
    // Cuts out the id between the prefix and the tab: with the tab at 10 that is 8 characters. The
    // prefix check before it guarantees that the tab is at 2 or later, so the subtraction cannot
    // wrap.
    std::string term(line.substr(2, tab - 2));
    auto saved = parse_saved_size(line.substr(tab + 1));
    if (!tmux::is_terminal_id(term) || !saved) continue;
    // Same order as in the restore task: the size first, then the option that remembers it.
    co_await restore_window_size(host, term, std::nullopt, saved->first, saved->second);
    co_await clear_size_option(*host, term);
  }
}

}  // namespace corvanel::daemon
