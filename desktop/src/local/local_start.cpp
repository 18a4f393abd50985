#include "desktop/src/local/local_start.hpp"

#include "base/blocking.hpp"

namespace corvanel::desktop {

namespace asio = boost::asio;

asio::awaitable<Result<void>> local_start(OneAtATime& one, StartJob& job) {
  auto guard = one.take();
  if (!guard) co_return fail(setup_error_text(SetupError{SetupError::Busy{}}));
  auto started = co_await base::run_blocking_or_fail([&job] { return job.start_local_daemon(); },
                                                     "the start of the daemon did not finish");
  if (!started) co_return std::move(started).error();
  if (!*started) co_return fail(setup_error_text(started->error()));
  co_return Result<void>();
}

}  // namespace corvanel::desktop
