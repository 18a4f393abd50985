#pragma once
// What ends with an app window's page: when the window closes, or when a
// new page starts to load in it, the page's pipes go (a reloaded page never
// sees the pipes of the one before). Closing the last app window only hides
// it: it keeps its pipes, its book record and any event held for it. The
// shell calls both on the window system's thread.

#include <functional>
#include <string_view>

#include "desktop/src/local/pipes.hpp"
#include "desktop/src/turn/pending.hpp"
#include "desktop/src/windows/app_windows.hpp"

namespace corvanel::desktop {

struct WindowThings {
  AppWindows& windows;
  Pipes& pipes;
  Pending& pending;
  // Ends the window's web previews and its part in the pairing offer, first
  // of all, for the last window too: filled in when previews and pairing
  // are built; empty until then.
  std::function<void(std::string_view label)> end_previews_and_pairing;
};

// The close of an app window was asked for: whether it goes ahead.
bool close_app_window(WindowThings& things, std::string_view label);

// A page starts (or, `finished`, has finished) loading in a window.
void page_load_cleanup(WindowThings& things, std::string_view label, bool finished);

}  // namespace corvanel::desktop
