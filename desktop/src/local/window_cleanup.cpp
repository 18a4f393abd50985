#include "desktop/src/local/window_cleanup.hpp"

namespace corvanel::desktop {

bool close_app_window(WindowThings& things, std::string_view label) {
  if (things.end_previews_and_pairing) things.end_previews_and_pairing(label);
  // Hides the last window instead, or takes the window out of the book.
  if (!things.windows.close_app_window(label)) return false;
  things.pipes.close_window_pipes(label);
  things.pending.take_pending_event(label);
  return true;
}

void page_load_cleanup(WindowThings& things, std::string_view label, bool finished) {
  if (finished || !is_app_window(label)) return;
  if (things.end_previews_and_pairing) things.end_previews_and_pairing(label);
  things.pipes.close_window_pipes(label);
}

}  // namespace corvanel::desktop
