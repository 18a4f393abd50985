#pragma once
// How much of a terminal's screen and history one answer carries: the styled
// screen only while it stays small once its escapes are written out in
// JSON, and the last 200000 bytes of history, cut at a character.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvanel::daemon {

inline constexpr std::size_t kStyledScreenLimit = 59801;
inline constexpr std::size_t kHistoryLimit = 200000;

// Each ESC grows to six bytes ("\u001b") in the answer.
bool styled_screen_fits(std::string_view screen);

// The text's last kHistoryLimit bytes or fewer, starting at a character.
std::string_view history_tail(std::string_view history);

}  // namespace corvanel::daemon
