#pragma once
// `corvaneld service install | uninstall | status`: runs the service
// manager's commands (systemctl and loginctl, launchctl, reg) in order
// around the entry's file, stops and starts the daemon, waits for it to come
// up or go, and words the outcome. Blocking command-line code: it runs
// before any asynchronous runtime exists.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/service/service_file.hpp"

namespace corvanel::daemon {

using namespace std::chrono_literals;

// How long each wait lasts; every wait looks again every 100 ms.
struct ServiceWaits {
  std::chrono::milliseconds come_up = 40s;  // after the start, for attach.sock to answer
  std::chrono::milliseconds unload = 10s;   // for launchd to forget the agent
  std::chrono::milliseconds stop = 5s;      // for a stopped daemon to end
};

struct CommandOutput {
  bool success = false;  // exit status 0
  std::string text;      // standard output then standard error, trimmed
};

// Runs a command to its end; fails only when it cannot be started:
// "cannot run {program}: {error}".
Result<CommandOutput> run_captured(const std::vector<std::string>& argv);

// Writes the entry, replaces the running daemon with the one the service
// manager starts, and waits for it to answer. The old daemon is stopped only
// once the new file is in place, and started again when the service manager
// could not start the new one.
Result<void> service_install(const ServiceFile& service, const HomePaths& paths, const ServiceWaits& waits = {});

// Stops and removes the entry; whether it was installed.
Result<bool> service_uninstall(const ServiceFile& service, const HomePaths& paths, const ServiceWaits& waits = {});

// Whether the service manager knows the entry: its query command ran and
// succeeded.
bool service_query(const ServiceFile& service);

// Four lines: start at login, known to the service manager, daemon, log.
std::string service_status_text(const ServiceFile& service, const HomePaths& paths);

struct LaunchdTarget {
  std::string domain;  // gui/<uid>
  std::string target;  // gui/<uid>/<label>
};

// From "id -u"; "cannot tell the user id" when it fails or prints nothing.
Result<LaunchdTarget> launchd_target(const ServiceFile& service);

// For a systemd unit whose user does not linger: how to keep the daemon
// running while logged out.
std::optional<std::string> linger_advice(const ServiceFile& service);

}  // namespace corvanel::daemon
