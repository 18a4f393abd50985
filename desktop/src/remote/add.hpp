#pragma once
// Adding a personal computer by the pairing code it shows: a key pair made
// for it alone claims the code in the first handshake message, the control
// hello gives its name and relays, and the computer is kept with that key.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "desktop/src/remote/machine.hpp"
#include "desktop/src/remote/open.hpp"
#include "desktop/src/turn/front.hpp"

namespace corvanel::desktop {

inline constexpr std::string_view kTeamNeedsAccount = "a team computer requires an account";
inline constexpr std::string_view kCodeUsed = "the pairing code was used, but the computer could not be kept: ";

// The code's own texts, the texts of hello_timeout, or kCodeUsed with the
// storing step's text: once the computer took the claim the code is spent,
// so from there on the computer is kept (named "computer" when its hello
// fails). "machines-changed" follows a kept computer.
boost::asio::awaitable<Result<MachineEntry>> remote_add(Reach& reach, EventSender& events, std::string code);

}  // namespace corvanel::desktop
