/*
 * The offering side of a pairing: a random secret is written as hex to pairing.json with its
 * expiry, and the same secret goes into the returned offer. The caller keeps that secret and
 * passes it to pairing_still_open and withdraw_pairing, which compare it with the file to tell its
 * own offer from a newer one. Writing and withdrawing take the device-files lock that
 * claim_pairing also holds.
 */
#include "daemon/host/pending_pairing.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "core/hex.hpp"
#include "daemon/host/devices.hpp"
#include "daemon/host/file_lock.hpp"
#include "base/files.hpp"
#include "daemon/host/relays.hpp"
#include "base/system_error.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::daemon {
namespace {

std::filesystem::path pairing_path(const HomePaths& paths) { return paths.file("pairing.json"); }

Result<pairing::Secret> random_secret() {
  pairing::Secret secret{};
  std::size_t have = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so `have` counts
  // what is filled and the loop asks for the rest.
  while (have < secret.size()) {
    ssize_t n = ::getrandom(secret.data() + have, secret.size() - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("no random bytes: " + base::system_text(errno));
    have += static_cast<std::size_t>(n);
  }
  return secret;
}

// A relay configured with slashes at its end still equals the saved `first`, which is compared as
// plain text.
std::string trim_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::string pairing_relay(const HomePaths& paths, const records::Config& config) {
  // The trial order starts with the place last registered at, as long as the
  // saved places belong to this relay and host id.
  std::string first = trim_trailing_slashes(config.relay);
  auto saved = load_relays(paths);
  // Places saved for another relay or host id, or an empty place, fall back to the configured
  // relay.
  if (saved && saved->first == first && saved->host_id == config.host_id && !saved->at.empty()) return saved->at;
  return first;
}

Result<pairing::Offer> write_pending_pairing(const HomePaths& paths, const records::Config& config,
                                             const Key& host_public, std::uint64_t ttl_seconds) {
  if (config.team_id) return fail("team computers use team membership and cannot be paired");
  if (!config.dial_token) {
    return fail("the configuration has no dial token; run `corvaneld init` again with --dial-token");
  }
  auto secret = random_secret();
  if (!secret) return std::move(secret).error();
  auto folders = ensure_home_folders(paths);
  if (!folders) return folders.error();
  // The expiry is fixed before the lock is taken, so time spent waiting for it counts against the
  // offer. At 1000 with a ttl of 300, the last second that can be claimed is 1299.
  Pending pending{hex::encode(*secret), now_seconds() + ttl_seconds};
  {
    auto lock = lock_device_files(paths);
    if (!lock) return std::move(lock).error();
    auto written = base::write_atomic(pairing_path(paths), records::write_compact(pending), 0600);
    if (!written) return written.error();
  }
  return pairing::Offer{pairing_relay(paths, config), config.host_id, host_public, *secret, *config.dial_token};
}

std::optional<Pending> read_pending_pairing(const HomePaths& paths) {
  auto read = base::read_text_file(pairing_path(paths));
  if (!read.ok()) return std::nullopt;
  auto pending = records::read<Pending>(read.text);
  if (!pending) return std::nullopt;
  return std::move(*pending);
}

bool pairing_still_open(const HomePaths& paths, const pairing::Secret& secret) {
  auto pending = read_pending_pairing(paths);
  // False does not say why: a claimed or withdrawn offer has no file, a replaced one has another
  // secret, and an old one has expired.
  return pending && pending->secret == hex::encode(secret) && pending->expires > now_seconds();
}

void withdraw_pairing(const HomePaths& paths, const pairing::Secret& secret) {
  // The device-files lock orders this against the daemon's claim and against
  // a newer offer being written, so only this secret's file is removed.
  auto lock = lock_device_files(paths);
  // Without the lock the file stays where it is, and the offer ends by its expiry instead.
  if (!lock) return;
  auto pending = read_pending_pairing(paths);
  if (pending && pending->secret == hex::encode(secret)) ::unlink(pairing_path(paths).c_str());
}

}  // namespace corvanel::daemon
