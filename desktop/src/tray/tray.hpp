#pragma once
// The tray icon and its menu as the program sees them: a model applied
// over the last one, from any thread. The shell's tray
// (desktop/shell/tray_indicator.hpp) hands the change to the window thread
// and touches only what differs; a failure is printed there, and the next
// pass tries again.

#include "desktop/src/tray/menu.hpp"

namespace corvanel::desktop {

class Tray {
 public:
  virtual ~Tray() = default;
  virtual void apply(TrayModel last, TrayModel next) = 0;
};

}  // namespace corvanel::desktop
