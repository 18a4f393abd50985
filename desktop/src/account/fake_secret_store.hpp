/*
 * Holds secrets under the pair of service and user, with one mutex around the map, the switch and
 * the counters, so a test can look in while other threads use the store. lookup, store and clear
 * obey the switch; put and entry go past it and past the counters, which lets a test prepare or
 * inspect entries while the store is unreachable.
 */
#pragma once
// A secret store in memory, for tests: entries in a map, and a switch that
// makes the store unreachable the way a missing or locked keyring is.

#include <map>
#include <mutex>
#include <utility>

#include "desktop/src/account/secret_store.hpp"

namespace corvanel::desktop {

class FakeSecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> lookup(const std::string& service, const std::string& user) override {
    std::lock_guard lock(mutex_);
    // Counted before the switch is tested, so a failed attempt counts too; store does the same.
    ++lookups_;
    if (unreachable_) return fail(kUnreachable);
    auto found = entries_.find({service, user});
    // No entry is a success holding an empty optional; only an unreachable store is an error.
    if (found == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
  Result<void> store(const std::string& service, const std::string& user, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    ++stores_;
    if (unreachable_) return fail(kUnreachable);
    entries_[{service, user}] = secret;
    return {};
  }
  Result<void> clear(const std::string& service, const std::string& user) override {
    std::lock_guard lock(mutex_);
    if (unreachable_) return fail(kUnreachable);
    // Erasing an entry that is not there succeeds as well.
    entries_.erase({service, user});
    return {};
  }

  void set_unreachable(bool unreachable) {
    std::lock_guard lock(mutex_);
    unreachable_ = unreachable;
  }
  void put(const std::string& service, const std::string& user, const std::string& secret) {
    std::lock_guard lock(mutex_);
    entries_[{service, user}] = secret;
  }
  std::optional<std::string> entry(const std::string& service, const std::string& user) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find({service, user});
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }
  int lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
  }
  int stores() const {
    std::lock_guard lock(mutex_);
    return stores_;
  }

  static constexpr const char* kUnreachable = "the secret service is not available";

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  bool unreachable_ = false;
  int lookups_ = 0;
  int stores_ = 0;
};

}  // namespace corvanel::desktop
