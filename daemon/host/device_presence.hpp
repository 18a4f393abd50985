#pragma once
// Which devices have connections open to this computer: one count per
// device, and how many of its connections the phone said are away. The
// device list shows a device with any open connection as here; a
// notification skips a phone with an open connection that is not away.

#include <map>
#include <mutex>

#include "core/bytes.hpp"

namespace corvanel::daemon {

struct PresenceCounts {
  int open = 0;
  int away = 0;
  friend bool operator==(const PresenceCounts&, const PresenceCounts&) = default;
};

class DevicePresence {
 public:
  void opened(const Key& device);
  // An end without an open connection is ignored, so counts never go below
  // zero; `away`: the connection was counted away.
  void ended(const Key& device, bool away);
  // Takes one open connection out of the here count (away) or puts it back.
  void set_away(const Key& device, bool away);

  PresenceCounts counts_of(const Key& device) const;
  // Has an open connection that is not away.
  bool here(const Key& device) const;
  // The devices with any connection open.
  std::map<Key, PresenceCounts> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::map<Key, PresenceCounts> counts_;
};

}  // namespace corvanel::daemon
