/*
 * Picks the window that gets an event from outside any window, opening windows first if there are
 * none, then decides whether the event is sent now or held for a page not yet listening.
 */
#include "desktop/src/turn/front.hpp"

#include <algorithm>
#include <vector>

#include "base/log.hpp"

namespace corvanel::desktop {

namespace {

std::vector<std::string> app_window_labels(WindowSystem& system) {
  auto labels = system.window_labels();
  std::erase_if(labels, [](const std::string& label) { return !is_app_window(label); });
  return labels;
}

}  // namespace

std::optional<FrontWindow> front_window(WindowSystem& system, AppWindows& windows) {
  // Taken before restoring, because afterwards a restored window looks like one that was already
  // open.
  bool none_before = app_window_labels(system).empty();
  if (none_before) {
    auto restored = windows.restore_windows();
    if (!restored) base::log_line("no window could be opened: " + restored.error().message);
  }
  // Read again even after a failed restore, as some windows may have opened.
  auto labels = app_window_labels(system);
  if (labels.empty()) return std::nullopt;
  for (const auto& label : labels) system.show_window(label);
  auto chosen = std::find_if(labels.begin(), labels.end(), [&](const std::string& label) {
    // A window without facts counts as not focused.
    auto facts = system.window_facts(label);
    return facts && facts->focused;
  });
  if (chosen == labels.end()) chosen = labels.begin();
  system.raise_window(*chosen);
  return FrontWindow{*chosen, none_before};
}

void deliver_to_front(WindowSystem& system, AppWindows& windows, Pending& pending, EventSender& events,
                      std::string event, boost::json::value payload) {
  auto front = front_window(system, windows);
  // With no window at all the event is dropped.
  if (!front) return;
  PendingEvent held{std::move(event), std::move(payload)};
  if (front->is_new) {
    pending.hold(front->label, std::move(held));
    return;
  }
  // A window opened for an earlier event still holds it until its page
  // asks: this one would be lost on that page, so it replaces the held one.
  if (pending.replace_held(front->label, held)) return;
  events.send_event(front->label, held.event, held.payload);
}

}  // namespace corvanel::desktop
