/*
 * Keeps open and away counts per device behind one mutex. An entry appears with a device's first
 * connection and is erased with its last, so the map itself is the list of connected devices.
 */
#include "daemon/host/device_presence.hpp"

#include <algorithm>

namespace corvanel::daemon {

void DevicePresence::opened(const Key& device) {
  std::lock_guard lock(mutex_);
  ++counts_[device].open;
}

void DevicePresence::ended(const Key& device, bool away) {
  std::lock_guard lock(mutex_);
  auto found = counts_.find(device);
  if (found == counts_.end()) return;
  PresenceCounts& counts = found->second;
  // The away mark leaves with its connection: open 2 and away 1 become 1 and 0, and the device
  // still counts as here.
  if (away) counts.away = std::max(counts.away - 1, 0);
  if (--counts.open <= 0) counts_.erase(found);
}

void DevicePresence::set_away(const Key& device, bool away) {
  std::lock_guard lock(mutex_);
  auto found = counts_.find(device);
  if (found == counts_.end()) return;
  PresenceCounts& counts = found->second;
  // Clamping keeps repeated calls from pushing away below 0 or above the open count.
  counts.away = std::clamp(counts.away + (away ? 1 : -1), 0, counts.open);
}

PresenceCounts DevicePresence::counts_of(const Key& device) const {
  std::lock_guard lock(mutex_);
  auto found = counts_.find(device);
  return found == counts_.end() ? PresenceCounts{} : found->second;
}

bool DevicePresence::here(const Key& device) const {
  // counts_of takes the lock, so locking here too would deadlock on the non-recursive mutex.
  PresenceCounts counts = counts_of(device);
  return counts.open > counts.away;
}

std::map<Key, PresenceCounts> DevicePresence::snapshot() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

}  // namespace corvanel::daemon
