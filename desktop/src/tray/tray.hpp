#pragma once
// The tray icon and its menu. Start-up sets the tray up once, after the
// states it reads (the daemon's Seen, the update state) and before any
// window is restored; a tray that cannot be set up fails the start, so
// that no window opens without it. Until the tray itself is built the
// program has none (NoTray), and lives on with no window all the same:
// the application holds itself (desktop/shell/gtk_shell.hpp).

#include "core/result.hpp"

namespace corvanel::desktop {

class Tray {
 public:
  virtual ~Tray() = default;
  // Builds the icon and its menu and starts their refresh.
  virtual Result<void> setup() = 0;
};

class NoTray : public Tray {
 public:
  Result<void> setup() override { return {}; }
};

}  // namespace corvanel::desktop
