#pragma once
// WindowSystem: what the desktop needs of the window system, and nothing
// more, so that the window code above it runs headless in tests
// (fake_window_system.hpp). The GTK and WebKitGTK implementation is
// desktop/shell/gtk_shell.cpp, the only code that includes their headers.
// Every call runs on the window system's thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "desktop/src/windows/geometry.hpp"

namespace corvanel::desktop {

// What a window says of itself. A question the window system cannot answer
// reads as not minimised, visible, not full screen, not maximised, no frame,
// without the focus.
struct WindowFacts {
  bool minimized = false;
  bool visible = true;
  // Has the keyboard focus.
  bool focused = false;
  bool fullscreen = false;
  bool maximized = false;
  std::optional<Frame> frame;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // The monitors in logical pixels, the primary one apart when known.
  virtual Monitors monitors() = 0;
  // Builds and shows an app window.
  virtual Result<void> build_window(const WindowPlan& plan) = 0;
  // Labels of the open web-view windows in the window system's own order.
  virtual std::vector<std::string> window_labels() = 0;
  // Nothing for a label with no window.
  virtual std::optional<WindowFacts> window_facts(std::string_view label) = 0;
  // Asks the window to take the keyboard focus (granted only when shown).
  virtual void focus_window(std::string_view label) = 0;
  // Makes the window visible again after a hide; a minimised one stays so.
  virtual void show_window(std::string_view label) = 0;
  // Unminimises the window, raises it and gives it the focus.
  virtual void raise_window(std::string_view label) = 0;
  // Hides the window, keeping it and its loaded page.
  virtual void hide_window(std::string_view label) = 0;
};

}  // namespace corvanel::desktop
