/*
 * Decides whether a device holding an account pass may connect. The pass is read with the account
 * key, checked against this host, the device and the current time, and only then is the device
 * listed until the pass ends. A failure at any step refuses the device.
 */
#include "daemon/host/account_device.hpp"

#include "core/account_pass.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "daemon/host/devices.hpp"
#include "daemon/host/log.hpp"

namespace corvanel::daemon {

bool admit_account_device(const HomePaths& paths, const std::string& host_id, const Key& account_key, ByteView pass,
                          const Key& device_key) {
  auto read = account::read_account_pass(account_key, pass);
  if (!read) return false;
  if (!account::account_pass_admits(*read, host_id, device_key, now_seconds())) return false;
  // The name is shown and logged, so it must not carry terminal controls.
  std::string name = utf8::without_controls(read->name);
  if (name.empty()) name = "phone";
  auto added = add_timed_device(paths, name, read->key, read->until);
  if (!added) {
    log_line("account: cannot save the device list: " + added.error().message);
    return false;
  }
  // False here means the device was already listed: it is still let in, without another log line.
  if (*added) log_line("let in a device signed in to your account: " + name + " (" + hex::encode(read->key) + ")");
  return true;
}

AdmitDevice::AccountPass account_pass_admission(HomePaths paths, std::string host_id, Key account_key) {
  // The callback owns copies of its values, so it can outlive this call.
  return [paths = std::move(paths), host_id = std::move(host_id), account_key](ByteView claim, const Key& device) {
    return admit_account_device(paths, host_id, account_key, claim, device);
  };
}

}  // namespace corvanel::daemon
