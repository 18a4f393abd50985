#pragma once
// devices.json: the devices allowed to connect. Never cached: every access
// check reads the file again, so a change made by the tool or the desktop
// counts on the next read. Every change holds the device-files lock, so the
// daemon, the tool and the desktop never lose each other's changes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/bytes.hpp"
#include "daemon/host/file_lock.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/records/home.hpp"

namespace corvanel::daemon {

using records::Device;

struct DevicesError {
  // The content is not a device list (or not UTF-8): the start sets it aside.
  bool damaged = false;
  std::string message;
};

// A missing file is an empty list. Damaged content gives "devices.json:
// {reader error}" or "stream did not contain valid UTF-8".
Result<std::vector<Device>, DevicesError> load_devices(const HomePaths& paths);

// Replaces the whole list. Callers changing the list hold lock_device_files.
Result<void> save_devices(const HomePaths& paths, const std::vector<Device>& devices);

// Lists the key for good under this name, at the end of the list, dropping
// every older entry of the same key.
Result<void> add_device(const HomePaths& paths, std::string_view name, const Key& key);
Result<void> add_device(const FileLock& held, const HomePaths& paths, std::string_view name, const Key& key);

// Lists the key until `until` unless it is listed for good. Gives whether a
// new entry was added; an entry whose name or end differ is updated.
Result<bool> add_timed_device(const HomePaths& paths, std::string_view name, const Key& key, std::uint64_t until);
Result<bool> add_timed_device(const FileLock& held, const HomePaths& paths, std::string_view name, const Key& key,
                              std::uint64_t until);

// Drops every entry of this key under the device-files lock; gives whether
// there was one. The list is written again also when nothing changed.
Result<bool> remove_device(const HomePaths& paths, const Key& key);

// Whether the list holds the key for good or, when entries with an end
// count, until a time still ahead.
bool device_listed(const std::vector<Device>& devices, const Key& key, bool timed_entries_count);

// Whether the key is listed for good or, when entries with an end count
// (account-linked computers), until a time still ahead. A list that cannot
// be read admits nobody.
bool device_allowed(const HomePaths& paths, const Key& key, bool timed_entries_count);

// Wall-clock seconds since the Unix epoch; 0 before it.
std::uint64_t now_seconds();

}  // namespace corvanel::daemon
