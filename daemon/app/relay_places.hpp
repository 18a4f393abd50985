#pragma once
// The daemon's relay places: net's record of them, filled from and saved
// to relays.json.

#include <memory>

#include "daemon/host/paths.hpp"
#include "daemon/host/relays.hpp"
#include "net/relay_places.hpp"

namespace corvanel::daemon {

// The relay places of `config`, with what relays.json saved for its relay
// and host id; `save` writes their changes back, none only reads them.
std::shared_ptr<net::Places> open_relay_places(const HomePaths& paths, const records::Config& config,
                                               SaveRelays save);

}  // namespace corvanel::daemon
