#pragma once
// The context of one admitted device connection, handed to its routing loop
// and, field by field, to its stream tasks; its place in the count of open
// connections per device (device_presence.hpp); the term of a team member's
// access; and the watch that ends a connection when its device's or
// member's access ends.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/semaphore.hpp"
#include "base/task.hpp"
#include "core/bytes.hpp"
#include "daemon/records/team.hpp"
#include "daemon/serving/request_budget.hpp"
#include "daemon/team/lease.hpp"
#include "daemon/serving/services.hpp"
#include "net/session.hpp"

namespace corvanel::daemon {

struct HostContext;
class DevicePresence;

// False when the lease channel is closed or empty, or the lease has run out
// on either clock.
bool access_lease_valid(const LeaseReceiver& grant, const base::Clock& clock);

// One open connection of a device, counted in the host's presence record
// from its making until its last holder lets go; while the phone says it is
// away, it is not counted here for notifications.
class PresenceGuard {
 public:
  PresenceGuard(std::shared_ptr<DevicePresence> presence, const Key& device);
  PresenceGuard(const PresenceGuard&) = delete;
  PresenceGuard& operator=(const PresenceGuard&) = delete;
  ~PresenceGuard();

  const Key& device() const { return device_; }
  // Takes the connection out of the here count (away) or puts it back.
  void set_away(bool away);

 private:
  std::shared_ptr<DevicePresence> presence_;
  Key device_;
  std::atomic<bool> away_{false};
};

struct ConnectionSetup {
  std::optional<records::TeamRole> role;
  std::optional<LeaseReceiver> grant;
  std::optional<Key> device;
};

// Uploads that may run at once on one connection.
inline constexpr int kUploadsAtOnce = 4;

// Members are dropped in reverse order: the upload and direct permits, the
// session, the live-device count, the push presence, the task set, the lease.
struct Connection {
  Connection(std::shared_ptr<HostContext> host, net::Session session, ConnectionSetup setup,
             std::shared_ptr<const ServingServices> services, base::Clock& clock);

  std::shared_ptr<HostContext> host;
  std::shared_ptr<const ServingServices> services;
  base::Clock* clock;
  std::optional<records::TeamRole> role;
  std::optional<LeaseReceiver> grant;
  std::optional<Key> device;
  bool read_only = false;
  bool remote = false;
  // Shared by the connection's control streams.
  std::shared_ptr<RequestBudget> requests = std::make_shared<RequestBudget>();
  base::TaskSet tasks;
  // Shared with the control streams; set for a device.
  std::shared_ptr<PresenceGuard> presence;
  net::Session session;
  std::shared_ptr<base::Semaphore> direct_permit = std::make_shared<base::Semaphore>(1);
  std::shared_ptr<base::Semaphore> upload_permits = std::make_shared<base::Semaphore>(kUploadsAtOnce);
  std::shared_ptr<HeldViews> held_views = std::make_shared<HeldViews>();
};

// Completes when the connection's access ends: a team lease that ends, a
// device that a successful read of devices.json no longer lists (checked
// every 2 seconds); never on this computer's own connections. What it needs
// is copied at the call, so the watch may outlive the connection (only the
// clock must outlast it).
boost::asio::awaitable<void> watch_access_end(const Connection& connection);

inline constexpr std::chrono::seconds kDeviceRecheck{2};

}  // namespace corvanel::daemon
