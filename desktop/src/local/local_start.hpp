#pragma once
// local_start: for a page that found the daemon not running, installs the
// programs the application carries into the daemon's home and starts the
// daemon as a per-user service, one host operation at a time.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "desktop/src/local/setup_error.hpp"
#include "desktop/src/turn/flags.hpp"

namespace corvanel::desktop {

// The blocking start job: find the program's folder, install the programs,
// install and start the service. Runs on the blocking pool.
class StartJob {
 public:
  virtual ~StartJob() = default;
  virtual Result<void, SetupError> start_local_daemon() = 0;
};

// The job on the blocking pool under the guard: busy when another host
// operation runs, the job's SetupError, or a copy failure when the job could
// not finish. The guard is released whatever happened. It does not wait for
// the daemon to report its relay.
boost::asio::awaitable<Result<void, SetupError>> take_over(OneAtATime& one, StartJob& job);

// take_over with the failure's text form.
boost::asio::awaitable<Result<void>> local_start(OneAtATime& one, StartJob& job);

}  // namespace corvanel::desktop
