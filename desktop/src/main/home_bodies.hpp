#pragma once
// The bodies about this computer as a host: phone pairing on the app's one
// offer, removing a paired device, the keep-awake mode, the local host's
// status, setting it up (enable, reregister) and what is set up
// (shell_state), taking the service over, the agents found and start at
// login, and web links opened in the person's browser. Each call finds the
// daemon's home afresh.

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/watch.hpp"
#include "core/result.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/records/home.hpp"
#include "desktop/src/account/account.hpp"
#include "desktop/src/commands/later.hpp"
#include "desktop/src/enable/setup.hpp"
#include "desktop/src/local/local_start.hpp"
#include "desktop/src/phones/pairing.hpp"
#include "desktop/src/turn/flags.hpp"
#include "device/local_daemon_view.hpp"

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

struct HostServices {
  // The set-up commands and take_over hold it while they run.
  OneAtATime& one;
  StartJob& start_job;
  Account& account;
  // The daemon watch's value: what shell_state reports of the daemon, and
  // what enable and reregister wait on after the start.
  base::WatchReceiver<device::Seen> seen;
  base::Clock& clock;
  // Where enable and reregister take the programs from.
  SetupPlace place;
};

class HomeCommandBodies final : public HostBodies {
 public:
  explicit HomeCommandBodies(HostServices services) : s_(std::move(services)) {}

  asio::awaitable<Answer> shell_state() override;
  asio::awaitable<Answer> enable(bool linked) override;
  asio::awaitable<Answer> reregister() override;
  Answer device_remove(std::string key) override;
  Answer set_awake(records::Awake mode) override;
  Answer local_host() override;
  asio::awaitable<Answer> take_over() override;
  asio::awaitable<Answer> agents_here() override;
  Answer login_item() override;
  Answer set_login_item(bool on) override;
  Answer open_link(std::string url) override;

 private:
  HostServices s_;
};

}  // namespace corvanel::desktop
