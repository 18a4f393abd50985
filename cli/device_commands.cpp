#include "cli/device_commands.hpp"

#include "cli/output.hpp"
#include "core/hex.hpp"
#include "core/noise.hpp"
#include "daemon/host/devices.hpp"
#include "base/files.hpp"
#include "base/system_error.hpp"

namespace corvanel::cli {

Result<Key> parse_public_key(std::string_view text) {
  auto key = hex::decode_key(text);
  if (!key) return fail("a public key is 64 hex characters");
  return *key;
}

Result<void> device_list(const daemon::HomePaths& paths) {
  auto devices = daemon::load_devices(paths);
  if (!devices) return fail(devices.error().message);
  if (devices->empty()) return write_stdout("no devices\n");
  std::string lines;
  for (const auto& device : *devices) {
    lines += device.public_key + "  " + device.name;
    if (device.until != 0) lines += "  (signed in to your account)";
    lines += "\n";
  }
  return write_stdout(lines);
}

Result<void> device_add(const daemon::HomePaths& paths, std::string_view name, std::string_view key) {
  auto parsed = parse_public_key(key);
  if (!parsed) return parsed.error();
  auto added = daemon::add_device(paths, name, *parsed);
  if (!added) return added;
  return write_stdout("added " + std::string(name) + "\n");
}

Result<void> device_remove(const daemon::HomePaths& paths, std::string_view key) {
  auto parsed = parse_public_key(key);
  if (!parsed) return parsed.error();
  auto removed = daemon::remove_device(paths, *parsed);
  if (!removed) return removed.error();
  return write_stdout(*removed ? "removed\n" : "no such device\n");
}

Result<void> keygen_command(const std::optional<std::string>& file) {
  auto pair = noise::Keypair::generate();
  if (!pair) return fail(pair.error().message());
  std::string path = file ? *file : daemon::resolve_paths().home.string() + "/device.key";
  auto never_overwritten = [](const Error& error) { return fail(error.message + " (it is never overwritten)"); };
  auto written = base::write_new_file(path, hex::encode(pair->private_key) + "\n", 0600);
  if (!written) return never_overwritten(written.error());  // it names the file
  if (!*written) return never_overwritten(base::file_error(path, EEXIST));
  return write_stdout("wrote " + path + "\npublic key: " + hex::encode(pair->public_key) + "\n");
}

}  // namespace corvanel::cli
