#pragma once
// The front app window: where what happens outside any window goes (a tray
// entry, a second start). Choosing it brings it forward, and restores the
// book's windows when none is open; an event for a window opened by the
// choice is held in Pending until its page asks, since that page is not
// listening yet. Runs on the window system's thread.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "desktop/src/turn/pending.hpp"
#include "desktop/src/windows/app_windows.hpp"
#include "desktop/src/windows/window_system.hpp"

namespace corvanel::desktop {

// Events to the pages ("go", "menu", "account-changed", "machines-changed",
// "update"), which the shell delivers; safe from any thread.
class EventSender {
 public:
  virtual ~EventSender() = default;
  // To the window with this label alone; a window that is gone is no error.
  virtual void send_event(std::string_view label, std::string_view name, const boost::json::value& payload) = 0;
  // To every app window.
  virtual void send_event_to_all(std::string_view name, const boost::json::value& payload) = 0;
};

struct FrontWindow {
  std::string label;
  // No app window existed when the choice began: this one was just opened
  // or restored, and its page is not listening yet.
  bool is_new = false;
  friend bool operator==(const FrontWindow&, const FrontWindow&) = default;
};

// Every app window shown; the focused one, else the first in the window
// system's order, unminimised and focused. None when no app window exists
// even after restoring (the restore's failure is printed).
std::optional<FrontWindow> front_window(WindowSystem& system, AppWindows& windows);

// Sends the event to the front window, or holds it for a new one and for
// one whose page has not yet taken the event held for it.
void deliver_to_front(WindowSystem& system, AppWindows& windows, Pending& pending, EventSender& events,
                      std::string event, boost::json::value payload);

}  // namespace corvanel::desktop
