#include "daemon/serving/connection.hpp"

#include <algorithm>
#include <utility>

#include "base/blocking.hpp"
#include "base/notify.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/host/devices.hpp"
#include "daemon/push/push.hpp"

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

LiveDeviceGuard::LiveDeviceGuard(std::shared_ptr<HostContext> host, const Key& device)
    : host_(std::move(host)), device_(device) {
  std::lock_guard lock(host_->live_connections.mutex);
  ++host_->live_connections.value[device_];
}

LiveDeviceGuard::~LiveDeviceGuard() {
  if (!host_) return;
  std::lock_guard lock(host_->live_connections.mutex);
  auto& counts = host_->live_connections.value;
  auto found = counts.find(device_);
  if (found == counts.end()) return;
  if (--found->second <= 0) counts.erase(found);
}

LiveDeviceGuard enter_live_devices(std::shared_ptr<HostContext> host, const Key& device) {
  return LiveDeviceGuard(std::move(host), device);
}

PushPresence::PushPresence(std::shared_ptr<PushState> state, const Key& device)
    : state_(std::move(state)), device_(device) {
  track_device_connection(*state_, device_, true);
}

PushPresence::~PushPresence() {
  // An away connection was taken out of the count already.
  if (!away_.exchange(true)) track_device_connection(*state_, device_, false);
}

void PushPresence::set_away(bool away) {
  if (away_.exchange(away) != away) track_device_connection(*state_, device_, !away);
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
  if (device) {
    if (const auto* push = host->push_state.get()) presence = std::make_shared<PushPresence>(*push, *device);
    here.emplace(host, *device);
  }
}

asio::awaitable<void> watch_access_end(const Connection& connection) {
  if (connection.grant) return watch_team_grant(*connection.grant, *connection.clock);
  if (connection.device) return watch_device_end(connection.host, *connection.device, *connection.clock);
  return base::never();
}

}  // namespace corvanel::daemon
