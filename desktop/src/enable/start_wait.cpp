#include "desktop/src/enable/start_wait.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>

#include "base/blocking.hpp"
#include "base/log.hpp"
#include "base/task.hpp"
#include "desktop/src/enable/daemon_service.hpp"
#include "desktop/src/enable/pool_step.hpp"
#include "desktop/src/enable/versions.hpp"
#include "desktop/texts/ui_text.hpp"

namespace corvanel::desktop {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using device::Seen;

bool no_daemon(const Seen& seen) { return std::holds_alternative<device::LocalAbsent>(seen.local); }

const device::Local* status_of(const Seen& seen) { return std::get_if<device::Local>(&seen.local); }

bool relay_up(const Seen& seen) {
  const device::Local* local = status_of(seen);
  return local != nullptr && local->relay.connected;
}

// Until Seen satisfies `done` or the watch closes.
template <class Done>
asio::awaitable<void> until_seen(base::WatchReceiver<Seen>& seen, Done done) {
  while (!done(seen.borrow())) {
    bool more = co_await seen.changed();
    if (!more) co_return;
  }
}

std::uint64_t log_size(const fs::path& log) {
  std::error_code failed;
  auto size = fs::file_size(log, failed);
  return failed ? 0 : size;
}

// The start failure with the daemon's newest words since `from`.
SetupError not_started(const fs::path& log, std::uint64_t from) {
  std::string why = last_log_line(log, from).value_or(std::string(ui_text(ui_language(), UiKey::service_not_started)));
  return SetupError{SetupError::Start{std::move(why), log.string()}};
}

// The blocking start, its exception a start failure. The pool's copy of the
// guard is dropped only when the start has ended, and before its answer
// goes back, so a command right after the wait is not told it is busy.
asio::awaitable<Result<void, SetupError>> run_start(StartServiceJob start, std::shared_ptr<OneAtATime::Guard> guard,
                                                    fs::path log) {
  auto job = [start = std::move(start), guard = std::move(guard)]() mutable {
    struct Drop {
      std::shared_ptr<OneAtATime::Guard>& guard;
      ~Drop() { guard.reset(); }
    } drop{guard};
    return start();
  };
  auto broke = [&log](std::string why) { return SetupError{SetupError::Start{std::move(why), log.string()}}; };
  co_return co_await on_pool(std::move(job), broke);
}

}  // namespace

asio::awaitable<void> daemon_gone_wait(base::WatchReceiver<Seen> seen, std::uint64_t link) {
  // Named before the wait: a capturing lambda made inside a co_await
  // expression is destroyed twice by this compiler.
  auto gone = [link](const Seen& now) { return no_daemon(now) || now.link != link; };
  co_await until_seen(seen, gone);
}

asio::awaitable<Result<void, SetupError>> start_daemon_and_wait(base::WatchReceiver<Seen> seen, daemon::HomePaths paths,
                                                                 StartServiceJob start, OneAtATime::Guard guard,
                                                                 base::Clock& clock, StartBudget budget) {
  auto executor = co_await asio::this_coro::executor;
  const Seen before = seen.borrow();
  const bool old_daemon = !no_daemon(before);
  // Started before the service is touched, so the old daemon's going is not missed.
  std::optional<base::Task> gone;
  if (old_daemon) gone = base::spawn(executor, daemon_gone_wait(seen, before.link));

  const fs::path log = daemon::log_file_path(paths);
  const auto began = clock.now();
  const std::uint64_t from = log_size(log);
  auto remaining = [&] {
    auto spent = clock.now() - began;
    return spent >= budget.whole ? base::Clock::duration::zero() : budget.whole - spent;
  };

  auto held = std::make_shared<OneAtATime::Guard>(std::move(guard));
  auto started = co_await base::timeout(clock, budget.whole, run_start(std::move(start), held, log));
  held.reset();
  if (!started) co_return not_started(log, from);
  if (!*started) co_return std::move(*started).error();

  if (old_daemon) {
    const bool went = co_await base::timeout(clock, std::min(budget.old_gone, remaining()), gone->join());
    if (!went) co_return not_started(log, from);
  }
  co_await base::timeout(clock, remaining(), until_seen(seen, relay_up));

  const Seen now = seen.borrow();
  const device::Local* local = status_of(now);
  if (local == nullptr) co_return not_started(log, from);
  if (local->relay.connected) co_return Result<void, SetupError>();
  std::string why = !local->relay.error.empty() ? local->relay.error
                                                 : std::string(ui_text(ui_language(), UiKey::relay_not_answered));
  co_return SetupError{SetupError::Relay{std::move(why)}};
}

asio::awaitable<void> version_gate(base::WatchReceiver<Seen> seen, daemon::HomePaths paths, OneAtATime& one,
                                   Result<fs::path, SetupError> source, daemon::ServiceWaits waits) {
  co_await until_seen(seen, [](const Seen& now) { return !no_daemon(now); });
  const Seen first = seen.borrow();
  const device::Local* local = status_of(first);
  if (local == nullptr || !version_is_newer(kBundledVersion, local->version)) co_return;
  // Named before the wait: a capturing lambda made inside a co_await
  // expression is destroyed twice by this compiler.
  auto read_service = [paths] { return service_runs_our_copy(paths); };
  const bool ours = co_await base::run_blocking(std::move(read_service));
  if (!ours) co_return;
  auto guard = one.take();
  if (!guard) co_return;
  Result<void, SetupError> updated = source.ok() ? Result<void, SetupError>() : Result<void, SetupError>(source.error());
  if (updated) {
    auto renew = [folder = *source, paths, waits] { return refresh_daemon(folder, paths, true, waits); };
    auto broke = [](std::string why) { return SetupError{SetupError::Copy{std::move(why)}}; };
    updated = co_await on_pool(std::move(renew), broke);
  }
  if (!updated) base::log_line("corvaneld could not be updated: " + setup_error_text(updated.error()));
}

}  // namespace corvanel::desktop
