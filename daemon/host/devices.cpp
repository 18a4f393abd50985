/*
 * Keeps the device list in devices.json and answers whether a key may connect. A change takes the
 * device-files lock, loads the list, edits it in memory and writes it back whole; the overloads
 * that take a FileLock are for callers who already hold it. Access checks load the list afresh
 * without that lock, then compare hex keys and end times.
 */
#include "daemon/host/devices.hpp"

#include <algorithm>
#include <chrono>

#include "core/hex.hpp"
#include "base/files.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::daemon {
namespace {

std::filesystem::path devices_path(const HomePaths& paths) { return paths.file("devices.json"); }

// Reduces the error to its message. A failed load must end the change, since going on with an
// empty list would overwrite the devices already there.
Result<std::vector<Device>> load_for_change(const HomePaths& paths) {
  auto devices = load_devices(paths);
  if (!devices) return fail(devices.error().message);
  return std::move(*devices);
}

}  // namespace

std::uint64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number as
  // unsigned and make every timed entry look expired.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

Result<std::vector<Device>, DevicesError> load_devices(const HomePaths& paths) {
  auto read = base::read_text_file(devices_path(paths));
  // A missing file is a normal empty list. Content that is not UTF-8 is marked damaged, while an
  // unreadable file is not, as its content may be fine.
  switch (read.failure) {
    case base::ReadFailure::none:
      break;
    case base::ReadFailure::missing:
      return std::vector<Device>();
    case base::ReadFailure::not_utf8:
      return DevicesError{true, read.error.message};
    case base::ReadFailure::unreadable:
      return DevicesError{false, read.error.message};
  }
  auto devices = records::read<std::vector<Device>>(read.text);
  if (!devices) return DevicesError{true, "devices.json: " + devices.error().message};
  return std::move(*devices);
}

Result<void> save_devices(const HomePaths& paths, const std::vector<Device>& devices) {
  auto folders = ensure_home_folders(paths);
  if (!folders) return folders;
  return base::write_atomic(devices_path(paths), records::write_pretty(devices), 0600);
}

Result<void> add_device(const HomePaths& paths, std::string_view name, const Key& key) {
  // The lock lives until this function returns, so it covers both the load and the save.
  auto lock = lock_device_files(paths);
  if (!lock) return std::move(lock).error();
  return add_device(*lock, paths, name, key);
}

Result<void> add_device(const FileLock&, const HomePaths& paths, std::string_view name, const Key& key) {
  std::string text = hex::encode(key);
  auto devices = load_for_change(paths);
  if (!devices) return std::move(devices).error();
  // Older entries go first, so a key listed with an end time comes back as a single entry with end
  // 0, which means for good.
  std::erase_if(*devices, [&](const Device& device) { return device.public_key == text; });
  devices->push_back(Device{std::string(name), text, now_seconds(), 0});
  return save_devices(paths, *devices);
}

Result<bool> add_timed_device(const HomePaths& paths, std::string_view name, const Key& key, std::uint64_t until) {
  auto lock = lock_device_files(paths);
  if (!lock) return std::move(lock).error();
  return add_timed_device(*lock, paths, name, key, until);
}

Result<bool> add_timed_device(const FileLock&, const HomePaths& paths, std::string_view name, const Key& key,
                              std::uint64_t until) {
  std::string text = hex::encode(key);
  auto devices = load_for_change(paths);
  if (!devices) return std::move(devices).error();
  auto listed = std::find_if(devices->begin(), devices->end(),
                             [&](const Device& device) { return device.public_key == text; });
  // Settled before push_back, which may move the elements and leave the iterator invalid.
  bool added = listed == devices->end();
  if (added) {
    devices->push_back(Device{std::string(name), text, now_seconds(), until});
  } else {
    // An entry for good is never cut down to a timed one, and an identical entry needs no write.
    // With an entry until 500, the same name and end change nothing, while an end of 900 is saved
    // and the result is still false, as nothing was added.
    if (listed->until == 0 || (listed->until == until && listed->name == name)) return false;
    listed->until = until;
    listed->name = std::string(name);
  }
  auto saved = save_devices(paths, *devices);
  if (!saved) return std::move(saved).error();
  return added;
}

Result<bool> remove_device(const HomePaths& paths, const Key& key) {
  auto lock = lock_device_files(paths);
  if (!lock) return std::move(lock).error();
  auto devices = load_devices(paths);
  if (!devices) return fail(devices.error().message);
  std::string text = hex::encode(key);
  // The number of erased entries tells the caller whether the key was listed at all.
  auto removed = std::erase_if(*devices, [&](const Device& device) { return device.public_key == text; });
  auto saved = save_devices(paths, *devices);
  if (!saved) return saved.error();
  return removed > 0;
}

bool device_listed(const std::vector<Device>& devices, const Key& key, bool timed_entries_count) {
  std::string text = hex::encode(key);
  std::uint64_t now = now_seconds();
  return std::any_of(devices.begin(), devices.end(), [&](const Device& device) {
    if (device.public_key != text) return false;
    // The end itself is already too late: an entry until 100 counts at 99 but not at 100. Timed
    // entries are ignored entirely when the caller does not count them.
    return device.until == 0 || (timed_entries_count && device.until > now);
  });
}

bool device_allowed(const HomePaths& paths, const Key& key, bool timed_entries_count) {
  auto devices = load_devices(paths);
  // A failed load gives false, and so does a missing file, which loads as an empty list.
  return devices && device_listed(*devices, key, timed_entries_count);
}

}  // namespace corvanel::daemon
