/*
 * Runs the blocking start job away from the calling coroutine under one guard, and folds a
 * refusal, an unfinished run and the job's own error into one result.
 */
#include "desktop/src/local/local_start.hpp"

#include "base/blocking.hpp"

namespace corvanel::desktop {

namespace asio = boost::asio;

asio::awaitable<Result<void, SetupError>> take_over(OneAtATime& one, StartJob& job) {
  auto guard = one.take();
  if (!guard) co_return SetupError{SetupError::Busy{}};
  auto start = [&job] { return job.start_local_daemon(); };
  // The outer result tells whether the job finished, the inner one what it answered; `guard` lives
  // across the wait.
  auto started = co_await base::run_blocking_or_fail(std::move(start), "the start of the daemon did not finish");
  if (!started) co_return SetupError{SetupError::Copy{started.error().message}};
  co_return std::move(*started);
}

asio::awaitable<Result<void>> local_start(OneAtATime& one, StartJob& job) {
  auto started = co_await take_over(one, job);
  if (!started) co_return fail(setup_error_text(started.error()));
  co_return Result<void>();
}

}  // namespace corvanel::desktop
