#pragma once
// The answer of `window_state`: what a window's page needs when it starts,
// its saved view, the language of the native texts, and the event held for
// it while it was not ready.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/json/value.hpp>

#include "daemon/records/fields.hpp"

namespace corvanel::desktop {

// An event kept for a window that was not ready to take it.
struct HeldEvent {
  // "go" or "menu".
  std::string event;
  boost::json::value payload;

  friend bool operator==(const HeldEvent&, const HeldEvent&) = default;
  static constexpr std::string_view record_name = "HeldEvent";
  static constexpr auto fields() {
    using records::field;
    return std::tuple{field("event", &HeldEvent::event), field("payload", &HeldEvent::payload)};
  }
};

struct WindowState {
  // The view booked for the window; null when there is none.
  boost::json::value view;
  // "en", "zh-CN", … as language_code() gives it.
  std::string lang;
  std::optional<HeldEvent> pending;

  friend bool operator==(const WindowState&, const WindowState&) = default;
  static constexpr std::string_view record_name = "WindowState";
  static constexpr auto fields() {
    using records::field;
    return std::tuple{field("view", &WindowState::view), field("lang", &WindowState::lang),
                      field("pending", &WindowState::pending)};
  }
};

// {"view":…,"lang":"en","pending":null}
std::string serialize_window_state(const WindowState& answer);

}  // namespace corvanel::desktop
