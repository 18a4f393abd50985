#pragma once
// The relay places: the relay base URLs the computer can register at, shared
// by the relay loop, the status report and the hello answer. They decide
// where the standing connection registers first and next, keep its status,
// persist themselves through a save callback, and run the probe that times
// every place and moves the standing connection to a nearer one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/notify.hpp"
#include "net/instants.hpp"
#include "net/probe_schedule.hpp"
#include "net/relay_link.hpp"
#include "net/relay_registration.hpp"
#include "net/relay_schedule.hpp"
#include "net/websocket.hpp"

namespace corvanel::net {

// What is kept across restarts (relays.json).
struct SavedPlaces {
  std::string first;
  std::string host_id;
  std::string at;
  std::vector<std::string> relays;
  friend bool operator==(const SavedPlaces&, const SavedPlaces&) = default;
};

struct PlaceTiming {
  std::string place;
  Duration round_trip;
  friend bool operator==(const PlaceTiming&, const PlaceTiming&) = default;
};

struct RelayStatus {
  std::string error;  // the last failure's text; empty when there is none
  bool connected = false;
};

class Places final : public RelayPlaceList {
 public:
  using Save = std::function<void(const SavedPlaces&)>;

  static constexpr Duration kSoonDelay = ProbeSchedule::kSoonDelay;
  static constexpr Duration kSettleDelay = ProbeSchedule::kSettleDelay;
  static constexpr Duration kProbeSpacing = ProbeSchedule::kProbeSpacing;
  static constexpr Duration kLongDelay = ProbeSchedule::kLongDelay;
  static constexpr Duration kSpread = ProbeSchedule::kSpread;

  // The saved record is used only when it belongs to `relay_url` (trailing
  // slashes aside) and `host_id`. Nothing is saved here.
  static std::shared_ptr<Places> reconcile_saved_places(std::string_view relay_url, std::string host_id,
                                                        std::optional<SavedPlaces> saved, Save save);

  std::vector<std::string> ordered_places() const;
  std::string best_place() override;
  std::optional<std::string> next_place(const std::vector<std::string>& tried) override;
  void record_relay_error(std::string text);
  // The relay's "relays" list: filtered, saved and signalled when it changed.
  // Only places of the configured relay's domain are taken (its own host,
  // or under its parent domain; an address or a one-label name only as
  // itself), so a relay cannot send the computer's token elsewhere; each
  // place left out for that is logged once.
  void set_relays(const std::vector<std::string>& relays);
  void connected_at(const std::string& place);
  RelayStatus relay_status() const;

  // For the probe.
  std::vector<std::string> relays() const;
  std::optional<Instant> last_probe() const;
  // Stores a completed probe's timings unless `relays` changed meanwhile.
  bool store_timings(const std::vector<std::string>& probed, std::vector<PlaceTiming> timings, Instant now);
  // Set when the relays changed; at most one wake-up is kept.
  base::Notify& changed() { return notify_; }

 private:
  Places(SavedPlaces record, Save save);
  SavedPlaces record_locked() const;
  bool in_domain(std::string_view place) const;

  base::Notify notify_;
  mutable std::mutex mutex_;
  std::string first_;
  std::string host_id_;
  std::string at_;
  std::vector<std::string> relays_;
  std::string status_;
  bool connected_ = false;
  std::vector<PlaceTiming> timings_;
  std::optional<Instant> last_probe_;
  // Foreign places logged once each, the first kRememberedIgnoredPlaces of them.
  static constexpr std::size_t kRememberedIgnoredPlaces = 32;
  std::set<std::string> ignored_;
  Save save_;
  // From `first`: the host a place must have, or the suffix it may end in.
  std::string domain_host_;
  std::string domain_suffix_;
};

// The place to move to from `current`: the fastest timed place when it beats
// current's round trip by a fifth of it and at least 15 ms.
std::optional<std::string> pick_better_place(const std::string& current, const std::vector<std::string>& places,
                                             const std::vector<PlaceTiming>& timings);

// Times every place at once (12 s each at most); the ones that answered, in
// the given order.
boost::asio::awaitable<std::vector<PlaceTiming>> time_places(RelayDialer dialer, std::vector<std::string> places);

struct ProbeMove {
  std::string place;
  WebSocket connection;
};

// Runs until it has registered a standing connection at a nearer place.
boost::asio::awaitable<ProbeMove> probe_places(std::string current, std::shared_ptr<Places> places,
                                               RelayDialer dialer, RegistrationContext context, StartMode mode);

}  // namespace corvanel::net
