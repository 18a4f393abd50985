#include "net/relay_places.hpp"

#include <algorithm>
#include <cctype>

#include "base/log.hpp"
#include "core/utf8.hpp"
#include "net/outside_address.hpp"

namespace corvanel::net {

namespace {

std::string without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

bool contains(const std::vector<std::string>& list, std::string_view entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct Host {
  std::string name;
  bool is_name = false;  // a registered name rather than an address
};

std::optional<Host> host_of(std::string_view url) {
  auto parsed = read_outside_address(url);
  if (!parsed) return std::nullopt;
  std::string name = lower(parsed->host_address());
  if (name.empty()) return std::nullopt;
  return Host{std::move(name), parsed->host_type() == boost::urls::host_type::name};
}

Duration round_trip_of(const std::vector<PlaceTiming>& timings, std::string_view place) {
  for (const auto& timing : timings) {
    if (timing.place == place) return timing.round_trip;
  }
  return Duration::max();
}

}  // namespace

std::shared_ptr<Places> Places::reconcile_saved_places(std::string_view relay_url, std::string host_id,
                                                       std::optional<SavedPlaces> saved, Save save) {
  std::string first = without_trailing_slashes(relay_url);
  SavedPlaces record{std::move(first), std::move(host_id), "", {}};
  // A record of another relay or another host id is forgotten.
  if (saved && saved->first == record.first && saved->host_id == record.host_id) record = std::move(*saved);
  return std::shared_ptr<Places>(new Places(std::move(record), std::move(save)));
}

Places::Places(SavedPlaces record, Save save)
    : first_(std::move(record.first)),
      host_id_(std::move(record.host_id)),
      at_(std::move(record.at)),
      relays_(std::move(record.relays)),
      save_(std::move(save)) {
  if (auto host = host_of(first_)) {
    domain_host_ = host->name;
    // relay.example.net trusts *.example.net; example.net trusts itself and
    // below; an address or a one-label name only itself.
    const auto dot = domain_host_.find('.');
    if (host->is_name && dot != std::string::npos) {
      const std::string parent = domain_host_.substr(dot + 1);
      domain_suffix_ = parent.find('.') != std::string::npos ? "." + parent : "." + domain_host_;
    }
  }
}

SavedPlaces Places::record_locked() const { return SavedPlaces{first_, host_id_, at_, relays_}; }

bool Places::in_domain(std::string_view place) const {
  if (domain_host_.empty()) return false;
  const auto host = host_of(place);
  if (!host) return false;
  if (host->name == domain_host_) return true;
  return host->is_name && !domain_suffix_.empty() && host->name.ends_with(domain_suffix_);
}

std::vector<std::string> Places::ordered_places() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> order{at_.empty() ? first_ : at_};
  for (const auto& place : relays_) {
    if (!contains(order, place)) order.push_back(place);
  }
  return order;
}

std::string Places::best_place() {
  std::lock_guard lock(mutex_);
  return at_.empty() ? first_ : at_;
}

std::optional<std::string> Places::next_place(const std::vector<std::string>& tried) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> candidates;
  for (const auto& place : relays_) {
    if (!contains(tried, place)) candidates.push_back(place);
  }
  std::stable_sort(candidates.begin(), candidates.end(), [&](const std::string& a, const std::string& b) {
    return round_trip_of(timings_, a) < round_trip_of(timings_, b);
  });
  if (!candidates.empty()) return candidates.front();
  if (!contains(tried, first_)) return first_;
  return std::nullopt;
}

void Places::record_relay_error(std::string text) {
  std::lock_guard lock(mutex_);
  status_ = std::move(text);
  connected_ = false;
}

void Places::set_relays(const std::vector<std::string>& relays) {
  std::optional<SavedPlaces> changed;
  std::vector<std::pair<std::string, bool>> ignored;  // and whether it is remembered
  {
    std::lock_guard lock(mutex_);
    const SavedPlaces before = record_locked();
    const bool plain_allowed = !first_.starts_with("wss://");
    std::vector<std::string> accepted;
    for (const auto& entry : relays) {
      std::string place = without_trailing_slashes(entry);
      if (!place.starts_with("wss://") && !(plain_allowed && place.starts_with("ws://"))) continue;
      if (contains(accepted, place)) continue;
      if (!in_domain(place)) {
        // Each is told once; past the first few, the relay is making them
        // up, and they are neither kept nor told one by one.
        if (ignored_.contains(place)) continue;
        const bool remembered = ignored_.size() < kRememberedIgnoredPlaces;
        if (remembered) ignored_.insert(place);
        ignored.emplace_back(std::move(place), remembered);
        continue;
      }
      accepted.push_back(std::move(place));
    }
    relays_ = std::move(accepted);
    if (SavedPlaces after = record_locked(); after != before) changed = std::move(after);
  }
  const std::string domain = domain_suffix_.empty() ? domain_host_ : domain_suffix_.substr(1);
  for (const auto& [place, remembered] : ignored) {
    std::string line = "ignoring relay place " + utf8::log_value(place) + ": not under " + domain;
    if (remembered) {
      base::log_line(line);
    } else {
      base::log_repeated("made-up relay places", line);
    }
  }
  if (!changed) return;
  if (save_) save_(*changed);
  notify_.notify_one();
}

void Places::connected_at(const std::string& place) {
  std::optional<SavedPlaces> changed;
  {
    std::lock_guard lock(mutex_);
    const SavedPlaces before = record_locked();
    status_.clear();
    connected_ = true;
    at_ = place;
    if (SavedPlaces after = record_locked(); after != before) changed = std::move(after);
  }
  if (changed && save_) save_(*changed);
}

RelayStatus Places::relay_status() const {
  std::lock_guard lock(mutex_);
  return RelayStatus{status_, connected_};
}

std::vector<std::string> Places::relays() const {
  std::lock_guard lock(mutex_);
  return relays_;
}

std::optional<Instant> Places::last_probe() const {
  std::lock_guard lock(mutex_);
  return last_probe_;
}

bool Places::store_timings(const std::vector<std::string>& probed, std::vector<PlaceTiming> timings, Instant now) {
  std::lock_guard lock(mutex_);
  if (relays_ != probed) return false;
  timings_ = std::move(timings);
  last_probe_ = now;
  return true;
}

std::optional<std::string> pick_better_place(const std::string& current, const std::vector<std::string>& places,
                                             const std::vector<PlaceTiming>& timings) {
  const std::string* best = nullptr;
  Duration best_trip = Duration::max();
  for (const auto& place : places) {
    const Duration trip = round_trip_of(timings, place);
    if (trip == Duration::max()) continue;
    if (!best || trip < best_trip) {
      best = &place;
      best_trip = trip;
    }
  }
  if (!best || *best == current) return std::nullopt;
  if (!contains(places, current)) return *best;
  const Duration current_trip = round_trip_of(timings, current);
  if (current_trip == Duration::max()) return std::nullopt;
  const Duration margin = std::max<Duration>(current_trip / 5, std::chrono::milliseconds(15));
  if (current_trip >= best_trip + margin) return *best;
  return std::nullopt;
}

}  // namespace corvanel::net
