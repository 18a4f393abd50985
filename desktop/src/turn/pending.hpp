#pragma once
// Pending: an event held for a window that was opened for it and whose page
// is not listening yet. The page takes it with window_state and replays it.
// One per window label; a newer event replaces the one held.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/json/value.hpp>

namespace corvanel::desktop {

struct PendingEvent {
  // "go" or "menu".
  std::string event;
  // What the event would have carried: a terminal id for "go", a menu id for "menu".
  boost::json::value payload;
  friend bool operator==(const PendingEvent&, const PendingEvent&) = default;
};

// {"event": ..., "payload": ...}, in this order.
boost::json::value pending_event_json(const PendingEvent& pending);

class Pending {
 public:
  void hold(std::string label, PendingEvent event);
  // Replaces the event held for the label, when one is: its page has not
  // asked yet, so it is not listening. False when nothing is held.
  bool replace_held(std::string_view label, PendingEvent& event);
  // Removes what it answers.
  std::optional<PendingEvent> take_pending_event(std::string_view label);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, PendingEvent> held_;
};

}  // namespace corvanel::desktop
