/*
 * Measures a styled screen and trims history to its limit.
 */
#include "daemon/requests/screen_limits.hpp"

#include <algorithm>

namespace corvanel::daemon {

bool styled_screen_fits(std::string_view screen) {
  std::size_t escapes = static_cast<std::size_t>(std::count(screen.begin(), screen.end(), '\x1b'));
  // Take 59000 bytes: 100 escapes give 59600, which fits, while 200 give 60200, which does not.
  return screen.size() + 6 * escapes < kStyledScreenLimit;
}

std::string_view history_tail(std::string_view history) {
  if (history.size() <= kHistoryLimit) return history;
  std::size_t start = history.size() - kHistoryLimit;
  while (start < history.size() && (static_cast<unsigned char>(history[start]) & 0xC0) == 0x80) ++start;
  return history.substr(start);
}

}  // namespace corvanel::daemon
