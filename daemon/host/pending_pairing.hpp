#pragma once
// pairing.json from the offering side: `corvanel pair` (and the desktop's
// phone pairing) leave a fresh one-time secret there, watch whether it is
// still open, and withdraw it when nobody used it. The daemon's admission
// uses it up (claim_pairing).

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/bytes.hpp"
#include "core/pairing.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/records/home.hpp"

namespace corvanel::daemon {

using records::Pending;

// Replaces any earlier pending pairing with a new secret valid for `ttl`
// seconds; gives the offer to show. Refuses team computers and computers
// without a dial token before anything is written.
Result<pairing::Offer> write_pending_pairing(const HomePaths& paths, const records::Config& config,
                                             const Key& host_public, std::uint64_t ttl_seconds);

// The relay a code names: the first place the computer would try.
std::string pairing_relay(const HomePaths& paths, const records::Config& config);

// Nothing when the file cannot be read or is no Pending record.
std::optional<Pending> read_pending_pairing(const HomePaths& paths);

// Whether pairing.json still holds this secret, unexpired.
bool pairing_still_open(const HomePaths& paths, const pairing::Secret& secret);

// Removes pairing.json when it holds this secret; a newer offer stays.
// Best effort and silent.
void withdraw_pairing(const HomePaths& paths, const pairing::Secret& secret);

}  // namespace corvanel::daemon
