/*
 * Decides whether a device may come in. An account pass is tried first, then the device list, and
 * a pending pairing last, so pairing.json is opened only for a device that neither of the others
 * admits. A claim must pass decoding, the lock, the expiry and the secret in turn; failing one
 * refuses the device.
 */
#include "daemon/host/pairing.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/hex.hpp"
#include "core/pairing.hpp"
#include "core/secret.hpp"
#include "daemon/host/devices.hpp"
#include "daemon/host/file_lock.hpp"
#include "base/files.hpp"
#include "daemon/host/log.hpp"
#include "base/system_error.hpp"
#include "daemon/records/home.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::daemon {

bool claim_pairing(const HomePaths& paths, ByteView claim_bytes, const Key& device) {
  auto claim = pairing::Claim::decode(claim_bytes);
  if (!claim) return false;
  auto held = lock_device_files(paths);
  if (!held) {
    log_line("pairing: cannot lock the device files: " + held.error().message);
    return false;
  }
  auto path = paths.file("pairing.json");
  base::TextRead read = base::read_text_file(path);
  if (!read.ok()) return false;
  auto pending = records::read<records::Pending>(read.text);
  if (!pending) return false;
  auto secret = hex::decode(pending->secret);
  if (!secret) return false;
  // The expiry second itself is too late: with expires at 1000, a claim at 999 can pass and one at
  // 1000 removes the file.
  if (now_seconds() >= pending->expires) {
    ::unlink(path.c_str());
    return false;
  }
  if (!secret::equal(*secret, claim->secret)) return false;
  // The code is used up before the device is added, and a failed unlink refuses the claim;
  // otherwise a file left behind could admit a second device. If add_device then fails, the code
  // is spent and a new offer is needed.
  if (::unlink(path.c_str()) != 0) {
    if (errno != ENOENT) log_line("pairing: cannot use up the code: " + base::file_error(path, errno).message);
    return false;
  }
  std::string name = claim->name.empty() ? "device" : claim->name;
  auto added = add_device(*held, paths, name, device);
  if (!added) {
    log_line("pairing: cannot save the device list: " + added.error().message);
    return false;
  }
  log_line("paired a new device: " + name + " (" + hex::encode(device) + ")");
  return true;
}

AdmitDevice::AdmitDevice(HomePaths paths, std::string host_id, std::optional<Key> account_key,
                         AccountPass account_pass)
    : paths_(std::move(paths)),
      host_id_(std::move(host_id)),
      account_key_(account_key),
      account_pass_(std::move(account_pass)) {}

bool AdmitDevice::operator()(const Key& device, ByteView claim) const {
  if (account_key_ && account_pass_ && account_pass_(claim, device)) return true;
  if (device_allowed(paths_, device, account_key_.has_value())) return true;
  return claim_pairing(paths_, claim, device);
}

}  // namespace corvanel::daemon
