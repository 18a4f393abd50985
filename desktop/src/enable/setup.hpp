#pragma once
// Making this computer a host from the desktop: registering it with the
// account service, writing the daemon's configuration, putting the programs
// into its home and starting it (enable, reregister), and what is set up
// already (shell_state), for the first screen.

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/clock.hpp"
#include "base/watch.hpp"
#include "core/result.hpp"
#include "daemon/host/config.hpp"
#include "daemon/service/service_manager.hpp"
#include "desktop/src/account/account.hpp"
#include "desktop/src/enable/start_wait.hpp"
#include "desktop/src/local/setup_error.hpp"
#include "desktop/src/turn/flags.hpp"
#include "device/local_daemon_view.hpp"

namespace corvanel::desktop {

// Where the set-up takes the programs from, and how long its waits last.
struct SetupPlace {
  Result<std::filesystem::path, SetupError> source;  // program_folder()
  daemon::ServiceWaits waits = {};
  StartBudget budget = {};
};

// POST /v1/hosts {"linked", "name"}; the configuration its "setup" gives,
// without a team and not direct. needSignIn without a saved session;
// service with the account's error, or bad_reply when "setup" does not fit.
boost::asio::awaitable<Result<daemon::Config, SetupError>> register_host(Account& account, bool linked);

// First set-up: the programs installed, a new configuration registered and
// written unless one exists, default settings when there are none, and the
// daemon started and waited for.
boost::asio::awaitable<Result<void, SetupError>> enable(bool linked, Account& account,
                                                        base::WatchReceiver<device::Seen> seen, OneAtATime& one,
                                                        base::Clock& clock, SetupPlace place);

// Registers again (linked as the present configuration is, refused for a
// team computer), keeps `direct`, backs the old config.json up, writes the
// new one and starts the daemon.
boost::asio::awaitable<Result<void, SetupError>> reregister(Account& account,
                                                            base::WatchReceiver<device::Seen> seen, OneAtATime& one,
                                                            base::Clock& clock, SetupPlace place);

// {place, signedIn, configured, team, linked, service, skipped, bundled,
// update}, in this order. `app_folder` holds prefs.json (none when empty).
boost::asio::awaitable<boost::json::object> shell_state(Account& account, base::WatchReceiver<device::Seen> seen,
                                                        std::filesystem::path app_folder);

}  // namespace corvanel::desktop
