#pragma once
// `corvaneld team-init`: enrolls this system account as a team computer.
// Asks the account service (through the curl program) which team and
// computer the setup code stands for, shows both with what members will be
// able to do, asks for confirmation, claims the code with this computer's
// public key, checks the answer and only then creates config.json for team
// mode. Nothing is written before the confirmation but the host key.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "daemon/host/paths.hpp"

namespace corvanel::daemon {

// An answer of the account service is read up to this many bytes.
inline constexpr std::size_t kEnrollmentAnswerLimit = 32768;

// The account service's origin without its trailing "/": "https://" host
// [":" port], or "http://" for localhost, 127.0.0.1 and [::1]; none otherwise.
std::optional<std::string> account_origin(std::string_view given);

// A team relay: "wss://", or "ws://" to a loopback host when the account
// service itself is plain HTTP on this computer.
bool team_relay_allowed(std::string_view relay, std::string_view origin);

// The arguments are the whole command line after the program name.
Result<void> team_init(const HomePaths& paths, const std::vector<std::string>& args);

}  // namespace corvanel::daemon
