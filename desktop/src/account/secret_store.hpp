#pragma once
// SecretStore: the desktop's secret store (Secret Service over D-Bus),
// entries addressed by a service name and a user name. Every call blocks:
// run it on the blocking pool. An entry that is not there is told apart
// from a store that cannot be reached or is locked, so that callers never
// take the second for the first.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvanel::desktop {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret, nothing when there is no such entry, or the store's error.
  virtual Result<std::optional<std::string>> lookup(const std::string& service, const std::string& user) = 0;
  virtual Result<void> store(const std::string& service, const std::string& user, const std::string& secret) = 0;
  // A missing entry is no error.
  virtual Result<void> clear(const std::string& service, const std::string& user) = 0;
};

// The store of the user's session bus, through libsecret.
std::shared_ptr<SecretStore> make_libsecret_store();

}  // namespace corvanel::desktop
