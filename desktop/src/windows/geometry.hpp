#pragma once
// Where an app window opens: its size on the primary monitor, a saved
// frame kept or brought back onto a monitor, the cascade of a window
// opened from another, and its label. Pure: the monitors are given.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/src/windows/book.hpp"

namespace corvanel::desktop {

struct Size {
  double w = 0;
  double h = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A monitor in logical pixels: its position and size divided by its scale.
struct Rect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Monitors {
  std::optional<Rect> primary;
  std::vector<Rect> all;
};

inline constexpr Size kDefaultSize{1280, 820};
inline constexpr Size kMinimumSize{900, 600};
// Kept free around a default-sized window on a small monitor.
inline constexpr double kMonitorMargin = 32;
inline constexpr double kCascade = 28;

// How a window is built from its book record.
struct WindowPlan {
  std::string label;
  Size size;
  Size minimum;
  // Position and content size; none leaves the place to the window system.
  std::optional<Frame> frame;
  // Centred on its monitor (only without a frame).
  bool centred = false;
  bool fullscreen = false;
  bool maximized = false;
  friend bool operator==(const WindowPlan&, const WindowPlan&) = default;
};

WindowPlan plan_window(const Win& win, const Monitors& monitors);

// The frame of a window opened from one with this frame.
std::optional<Frame> cascaded(const std::optional<Frame>& source);

// "w-" and the 12 lower-case hex digits of the bytes.
std::string window_label(std::span<const std::uint8_t, 6> bytes);
// A label from the system's random source; the program stops when it fails.
std::string new_window_label();

}  // namespace corvanel::desktop
