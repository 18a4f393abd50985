#pragma once
// The bodies about this computer as a host: phone pairing on the app's one
// offer, removing a paired device, the keep-awake mode, the local host's
// status, taking the service over, the agents found and start at login.
// Each call finds the daemon's home afresh.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/records/home.hpp"
#include "desktop/src/commands/later.hpp"
#include "desktop/src/local/local_start.hpp"
#include "desktop/src/phones/pairing.hpp"
#include "desktop/src/turn/flags.hpp"

namespace corvanel::desktop {

// Takes the device with this key (64 hex digits, white space around them
// allowed) off devices.json; also fine when none had it.
Result<void> unpair_device(const daemon::HomePaths& paths, std::string_view key);

// A damaged settings.json is set aside first; then the file is the mode alone.
Result<void> set_awake_mode(const daemon::HomePaths& paths, records::Awake mode);

// The host id of the daemon's config.json in its home; nothing when the
// file is missing, unreadable or not a configuration.
std::optional<std::string> read_daemon_config();

class PairingCommandBodies final : public PairingBodies {
 public:
  explicit PairingCommandBodies(Pairing& pairing) : pairing_(pairing) {}

  Answer pair_begin(std::string_view window) override;
  Answer pair_current(std::string_view window) override;
  Answer pair_renew(std::string_view window) override;
  Answer pair_revoke(std::string_view window, std::string url) override;
  Answer pair_end(std::string_view window) override;

 private:
  Pairing& pairing_;
};

class HomeCommandBodies final : public HostBodies {
 public:
  // take_over holds `one` while `start_job` runs.
  HomeCommandBodies(OneAtATime& one, StartJob& start_job) : one_(one), start_job_(start_job) {}

  Answer device_remove(std::string key) override;
  Answer set_awake(records::Awake mode) override;
  Answer local_host() override;
  asio::awaitable<Answer> take_over() override;
  asio::awaitable<Answer> agents_here() override;
  Answer login_item() override;
  Answer set_login_item(bool on) override;

 private:
  OneAtATime& one_;
  StartJob& start_job_;
};

}  // namespace corvanel::desktop
