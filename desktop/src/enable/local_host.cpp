/*
 * Checks on the daemon through its socket, backs up its configuration and turns folder names into
 * text. A status reads the computer's key only once the socket has taken a connection. For backups
 * the file names are the sole record of age: backup_order parses them, backups_in sorts by them,
 * and backup_daemon_config uses that order both to choose the next name and to decide which old
 * copies go.
 */
#include "desktop/src/enable/local_host.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "base/unique_fd.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "base/files.hpp"
#include "device/daemon_link.hpp"

namespace corvanel::desktop {
namespace {

namespace fs = std::filesystem;

// Written by backup_daemon_config and parsed by backup_order, which would no longer recognise
// existing backups if it changed.
constexpr std::string_view kBackupPrefix = "config.json.before-";
// Counts the new backup too, so four older ones stay beside it.
constexpr std::size_t kBackupsKept = 5;

// A socket file left behind by a dead daemon exists but refuses the connection, which is why the
// file's presence is not enough.
bool answers(const fs::path& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = socket_path.string();
  // Equal length is refused as well: the terminating zero needs a byte of its own.
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.is_open()) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  timeval limit{.tv_sec = 1, .tv_usec = 0};
  return ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

// The seconds and the counter of a backup's name ("-2" gives 2, none 1).
std::optional<std::pair<std::uint64_t, std::uint64_t>> backup_order(std::string_view name) {
  if (!name.starts_with(kBackupPrefix)) return std::nullopt;
  name.remove_prefix(kBackupPrefix.size());
  auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits that fit 64 bits. "900-2" gives 900 and 2, while "900x" and
    // "900-" are no backups, so files of such names are not pruned.
    if (text.empty() || failed != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  std::size_t dash = name.find('-');
  auto seconds = number(name.substr(0, dash));
  auto counter = dash == std::string_view::npos ? std::optional<std::uint64_t>(1) : number(name.substr(dash + 1));
  if (!seconds || !counter) return std::nullopt;
  return std::pair{*seconds, *counter};
}

struct Backup {
  std::uint64_t seconds = 0;
  std::uint64_t counter = 0;
  fs::path path;
  // Compares in the order the members are declared: seconds, counter, then path. As numbers,
  // counter 10 sorts after 9, which it would not as text.
  auto operator<=>(const Backup&) const = default;
};

// Oldest first. A home that cannot be opened gives an empty list rather than an error.
std::vector<Backup> backups_in(const fs::path& home) {
  std::vector<Backup> backups;
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator(home, failed)) {
    if (auto order = backup_order(entry.path().filename().string())) {
      backups.push_back({order->first, order->second, entry.path()});
    }
  }
  std::sort(backups.begin(), backups.end());
  return backups;
}

}  // namespace

Result<LocalHost> local_host_status(const daemon::HomePaths& paths) {
  // A silent daemon is a normal answer, not a failure: the default LocalHost is returned and the
  // key is not looked at.
  if (!answers(paths.file("attach.sock"))) return LocalHost{};
  auto key = device::read_computer_key(paths.home);
  if (!key) return std::move(key).error();
  return LocalHost{hex::encode(ByteView(key->data(), key->size())), true};
}

Result<fs::path> backup_daemon_config(const daemon::HomePaths& paths, std::uint64_t seconds) {
  const std::string base = std::string(kBackupPrefix) + std::to_string(seconds);
  const std::vector<Backup> older = backups_in(paths.home);
  // Past the highest counter of that second, not into a gap that pruning
  // left: a reused lower name would sort as the oldest backup.
  std::uint64_t highest = 0;
  for (const Backup& backup : older) {
    if (backup.seconds == seconds) highest = std::max(highest, backup.counter);
  }
  // With no backup of that second the plain name is taken; with a highest counter of 1 it becomes
  // "-2", with 3 it becomes "-4".
  fs::path name = paths.file(highest == 0 ? base : base + "-" + std::to_string(highest + 1));
  struct stat info{};
  // lstat sees a dangling link as a taken name too. The search goes on one past the name just
  // tried, and from 2 at the lowest.
  for (std::uint64_t n = std::max<std::uint64_t>(highest + 2, 2); ::lstat(name.c_str(), &info) == 0; ++n) {
    name = paths.file(base + "-" + std::to_string(n));
  }
  base::TextRead config = base::read_text_file(paths.file("config.json"));
  if (!config.ok()) return config.error;
  // Readable by the owner alone, since the configuration carries the host's tokens. Pruning waits
  // until this copy is written, so a failed backup costs no older one.
  if (auto written = base::write_atomic(name, config.text, 0600); !written) return std::move(written).error();
  // The new one always stays, also when a clock set back sorts it first;
  // a failed removal is left for the next time.
  for (std::size_t i = 0; i + (kBackupsKept - 1) < older.size(); ++i) {
    std::error_code ignored;
    fs::remove(older[i].path, ignored);
  }
  return name;
}

Result<std::string> folder_name_text(const fs::path& folder) {
  const std::string& text = folder.native();
  // A Linux file name may hold nearly any bytes, so being text has to be checked.
  if (!utf8::is_valid(text)) return fail("the folder's name is not valid text");
  return text;
}

}  // namespace corvanel::desktop
