#pragma once
// Starting the local daemon and waiting until it is up with its relay
// connected, within one budget, the reason of a failure taken from what the
// daemon wrote to its log since the start; and the version gate, which once
// per application start renews an older daemon that the desktop owns.

#include <chrono>
#include <filesystem>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/watch.hpp"
#include "core/result.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/service/service_manager.hpp"
#include "desktop/src/local/setup_error.hpp"
#include "desktop/src/turn/flags.hpp"
#include "device/local_daemon_view.hpp"

namespace corvanel::desktop {

using namespace std::chrono_literals;

// The blocking start: install_service as a rule, run on the blocking pool.
using StartServiceJob = std::function<Result<void, SetupError>()>;

struct StartBudget {
  base::Clock::duration whole = 20s;
  // For a daemon seen before the start to go, taken from the whole.
  base::Clock::duration old_gone = 5s;
};

// Ends once Seen shows no daemon or one of another link than `link`, or
// when the watch closes: a reader may miss the moment between two links.
boost::asio::awaitable<void> daemon_gone_wait(base::WatchReceiver<device::Seen> seen, std::uint64_t link);

// Runs `start` and waits for a daemon with its relay connected. `guard` is
// held until the blocking start has really ended, also when the budget ran
// out first, so no second set-up starts beside it. A daemon seen before the
// start must be seen gone, or a later link seen, after it: its stale
// status is never taken for the new one. Failures: the start's own; start with the daemon's newest log
// line since the start (else "The service did not start."); relay with the
// relay's error (else "The relay has not answered yet.").
boost::asio::awaitable<Result<void, SetupError>> start_daemon_and_wait(base::WatchReceiver<device::Seen> seen,
                                                                        daemon::HomePaths paths, StartServiceJob start,
                                                                        OneAtATime::Guard guard, base::Clock& clock,
                                                                        StartBudget budget = {});

// Once: at the first daemon seen, when it reports a version older than the
// one carried here and the service runs this home's bin/corvaneld, takes
// `one` (giving way when another set-up holds it) and renews the programs
// from `source` with the service restarted. A failure is one line on
// standard error.
boost::asio::awaitable<void> version_gate(base::WatchReceiver<device::Seen> seen, daemon::HomePaths paths,
                                          OneAtATime& one, Result<std::filesystem::path, SetupError> source,
                                          daemon::ServiceWaits waits = {});

}  // namespace corvanel::desktop
