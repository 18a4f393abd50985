#pragma once
// Admission of a device on a personal computer, and the one-time pairing
// claim at its end: `corvanel pair` leaves a short-lived secret in
// pairing.json; the device that presents it in its hello is added to
// devices.json and the secret is used up, so that exactly one device gets
// in with it.

#include <functional>
#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "daemon/host/paths.hpp"

namespace corvanel::daemon {

// True when the claim bytes are a pairing claim whose secret matches the
// pending offer before it expires; the offer is then used up and the device
// listed. An expired offer is removed by any claim. The file work runs
// under the device-files lock, so of two devices presenting the same secret
// at once exactly one is added. Blocking; what went wrong is logged only.
bool claim_pairing(const HomePaths& paths, ByteView claim, const Key& device);

// The one admission check of a personal computer, shared by every hello.
class AdmitDevice {
 public:
  // Checks an account pass in the claim for this device (and lists the
  // device when it is good); used only with an account key.
  using AccountPass = std::function<bool(ByteView claim, const Key& device)>;

  AdmitDevice(HomePaths paths, std::string host_id, std::optional<Key> account_key, AccountPass account_pass = {});

  // In order: an account pass, the device list, a pending pairing.
  bool operator()(const Key& device, ByteView claim) const;

  const std::string& host_id() const { return host_id_; }
  const std::optional<Key>& account_key() const { return account_key_; }

 private:
  HomePaths paths_;
  std::string host_id_;
  std::optional<Key> account_key_;
  AccountPass account_pass_;
};

}  // namespace corvanel::daemon
