#pragma once
// The daemon as a per-user service, from the desktop: installed and started
// with the reason taken from the daemon's own log when it does not come up,
// renewed when the application carries newer programs, and which program the
// installed service runs. All of it blocks: it runs on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/service/service_manager.hpp"
#include "desktop/src/local/local_start.hpp"
#include "desktop/src/local/setup_error.hpp"

namespace corvanel::desktop {

// The last line that is not blank, trimmed, of what the file holds from
// `from` on (at most its last 64 KiB); nothing when it cannot be read or
// holds no such line.
std::optional<std::string> last_log_line(const std::filesystem::path& log, std::uint64_t from);

// Installs and starts the service for bin/corvaneld; a start failure whose
// why is the daemon's newest log line since the attempt began, else the
// failure's own text.
Result<void, SetupError> install_service(const daemon::HomePaths& paths, const daemon::ServiceWaits& waits = {});

// The programs renewed in bin from `source`; the service installed and
// started again when one was replaced or when `force` is set.
Result<void, SetupError> refresh_daemon(const std::filesystem::path& source, const daemon::HomePaths& paths,
                                        bool force, const daemon::ServiceWaits& waits = {});

// The service of the home's bin/corvaneld removed: the daemon stopped and
// not started at login any more. The tmux server and its terminals stay.
Result<void> stop_service(const daemon::HomePaths& paths, const daemon::ServiceWaits& waits = {});

// The program the installed service starts, or nothing when no service file
// can be read.
std::optional<std::string> installed_service_program(const daemon::HomePaths& paths);

// Whether `program` is this home's bin/corvaneld, compared part by part (a
// repeated or trailing separator makes no difference).
bool is_our_corvaneld(const daemon::HomePaths& paths, const std::filesystem::path& program);

// Whether the installed service's program is this home's bin/corvaneld.
bool service_runs_our_copy(const daemon::HomePaths& paths);

// local_start's job: the home prepared from `source`, then the service.
Result<void, SetupError> place_and_start_daemon(const std::filesystem::path& source,
                                                const daemon::ServiceWaits& waits = {});

// The start job of local_start, from the folder program_folder() found (or
// its failure, answered when the job runs).
class PlaceAndStart final : public StartJob {
 public:
  explicit PlaceAndStart(Result<std::filesystem::path, SetupError> source, daemon::ServiceWaits waits = {})
      : source_(std::move(source)), waits_(waits) {}
  Result<void, SetupError> start_local_daemon() override;

 private:
  Result<std::filesystem::path, SetupError> source_;
  daemon::ServiceWaits waits_;
};

}  // namespace corvanel::desktop
