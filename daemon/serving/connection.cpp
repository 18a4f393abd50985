#include "daemon/serving/connection.hpp"

#include <algorithm>
#include <utility>

#include "base/blocking.hpp"
#include "base/notify.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/host/devices.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> watch_device_end(std::shared_ptr<HostContext> host, Key device, base::Clock& clock) {
  const HomeSlot* slot = host->home.get();
  if (slot == nullptr) co_return co_await base::never();
  for (;;) {
    co_await clock.sleep_for(kDeviceRecheck);
    // A list that cannot be read now keeps the last answer.
    auto read = [paths = slot->paths] { return load_devices(paths); };
    auto devices = co_await base::run_blocking(std::move(read));
    if (devices && !device_listed(*devices, device, slot->account_linked)) co_return;
  }
}

}  // namespace

bool access_lease_valid(const LeaseReceiver& grant, const base::Clock& clock) {
  if (grant.closed()) return false;
  std::optional<Lease> lease = grant.borrow();
  return lease && grant_still_valid(*lease, clock);
}

PresenceGuard::PresenceGuard(std::shared_ptr<DevicePresence> presence, const Key& device)
    : presence_(std::move(presence)), device_(device) {
  presence_->opened(device_);
}

PresenceGuard::~PresenceGuard() { presence_->ended(device_, away_.load()); }

void PresenceGuard::set_away(bool away) {
  if (away_.exchange(away) != away) presence_->set_away(device_, away);
}

Connection::Connection(std::shared_ptr<HostContext> host_state, net::Session started, ConnectionSetup setup,
                       std::shared_ptr<const ServingServices> serving, base::Clock& time)
    : host(std::move(host_state)),
      services(std::move(serving)),
      clock(&time),
      role(setup.role),
      grant(std::move(setup.grant)),
      device(setup.device),
      read_only(setup.role == records::TeamRole::viewer),
      remote(setup.device.has_value() || setup.role.has_value()),
      session(std::move(started)) {
  if (device) presence = std::make_shared<PresenceGuard>(host->presence, *device);
}

asio::awaitable<void> watch_access_end(const Connection& connection) {
  if (connection.grant) return watch_team_grant(*connection.grant, *connection.clock);
  if (connection.device) return watch_device_end(connection.host, *connection.device, *connection.clock);
  return base::never();
}

}  // namespace corvanel::daemon
