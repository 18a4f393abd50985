#pragma once
// Admission of a phone signed in to the account this computer is linked to:
// its account pass lets it in without pairing, and it is listed in
// devices.json until the pass's end.

#include <string>

#include "core/bytes.hpp"
#include "daemon/host/pairing.hpp"
#include "daemon/host/paths.hpp"

namespace corvanel::daemon {

// True when the pass is good for this computer and this device, and the
// device is listed with the pass's end. Anything wrong with the pass
// declines silently; a device list that cannot be saved is logged and
// declines. Blocking.
bool admit_account_device(const HomePaths& paths, const std::string& host_id, const Key& account_key, ByteView pass,
                          const Key& device_key);

// The account check that AdmitDevice asks first on a linked computer.
AdmitDevice::AccountPass account_pass_admission(HomePaths paths, std::string host_id, Key account_key);

}  // namespace corvanel::daemon
