#include "daemon/app/relay_places.hpp"

#include <optional>
#include <utility>

namespace corvanel::daemon {

namespace {

net::SavedPlaces places_of(SavedRelays saved) {
  return {std::move(saved.first), std::move(saved.host_id), std::move(saved.at), std::move(saved.relays)};
}

SavedRelays record_of(const net::SavedPlaces& places) {
  return {places.first, places.host_id, places.at, places.relays};
}

}  // namespace

std::shared_ptr<net::Places> open_relay_places(const HomePaths& paths, const records::Config& config,
                                               SaveRelays save) {
  std::optional<net::SavedPlaces> saved;
  if (auto loaded = load_relays(paths)) saved = places_of(std::move(*loaded));
  net::Places::Save save_places;
  if (save) save_places = [save = std::move(save)](const net::SavedPlaces& places) { save(record_of(places)); };
  return net::Places::reconcile_saved_places(config.relay, config.host_id, std::move(saved), std::move(save_places));
}

}  // namespace corvanel::daemon
