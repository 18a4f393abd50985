#pragma once
// Signing an agent in from a phone: whether it is signed in already, what
// its sign-in terminal shows (the link, a device code, a request to paste a
// code, how the command ended), and which pasted codes may be typed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"

namespace corvanel::daemon {

struct SignInScreen {
  std::string url;
  std::string code;
  bool asks = false;
  std::string said;  // at most 300 characters
  std::string end;   // "", "in" or "failed"
  friend bool operator==(const SignInScreen&, const SignInScreen&) = default;
};

inline constexpr std::chrono::seconds kSignInCheckLimit{7};

// Codex: auth.json in its home changed after `since` (0 never counts).
// Claude Code: `claude auth status` in the login shell, in the terminals'
// environment only, succeeds within 7 seconds (the shell is killed after).
// Any other agent: false.
boost::asio::awaitable<bool> agent_sign_in_status(std::string agent, std::filesystem::path codex_home,
                                                  std::uint64_t since, base::Clock& clock);

// Reads the sign-in terminal's meaningful lines (trimmed, non-empty, not
// tmux's "Pane is dead"); `exit_status` counts once `ended`.
SignInScreen read_sign_in_screen(const std::vector<std::string>& lines, bool ended, int exit_status);

// An https link to a sign-in page of the agents' makers.
bool is_agent_sign_in_url(std::string_view word);
std::optional<std::string> find_sign_in_word(const std::vector<std::string>& lines);

// The trimmed code: 1 to 4000 bytes of printable ASCII without spaces.
std::optional<std::string> check_sign_in_code(std::string_view text);

}  // namespace corvanel::daemon
