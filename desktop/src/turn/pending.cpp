/*
 * Keeps at most one event per window label under one mutex, so storing, overwriting and taking out
 * are each a single step for threads calling at once.
 */
#include "desktop/src/turn/pending.hpp"

#include <boost/json/object.hpp>

namespace corvanel::desktop {

boost::json::value pending_event_json(const PendingEvent& pending) {
  boost::json::object out;
  out["event"] = pending.event;
  out["payload"] = pending.payload;
  return out;
}

void Pending::hold(std::string label, PendingEvent event) {
  std::lock_guard lock(mutex_);
  held_.insert_or_assign(std::move(label), std::move(event));
}

bool Pending::replace_held(std::string_view label, PendingEvent& event) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(std::string(label));
  if (it == held_.end()) return false;
  // The event is moved from only here; after false the caller still has it whole and can send it
  // instead.
  it->second = std::move(event);
  return true;
}

std::optional<PendingEvent> Pending::take_pending_event(std::string_view label) {
  std::optional<PendingEvent> taken;
  std::lock_guard lock(mutex_);
  auto it = held_.find(std::string(label));
  if (it == held_.end()) return taken;
  taken = std::move(it->second);
  held_.erase(it);
  return taken;
}

}  // namespace corvanel::desktop
