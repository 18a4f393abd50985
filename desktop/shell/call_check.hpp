#pragma once
// The one check every page call passes before any command runs: the
// calling window is an app window (its label exactly "w-" and 12
// lower-case hex digits) and its main frame shows a page of the app
// (app://localhost/...). The call itself cannot say which frame sent it;
// with the check, the policy's default-src 'self' and the refusal of every
// navigation off the app's origin, only the app's own pages can call.
// No window system here, so it is tested without a display.

#include <functional>
#include <string>
#include <string_view>

#include "desktop/src/bridge/call.hpp"

namespace corvanel::desktop {

inline constexpr std::string_view kAppOrigin = "app://localhost/";

bool app_window_label(std::string_view label);

// The window tests' one command of their own, only under --automation.
inline constexpr std::string_view kAutomationCommand = "automation_emit";

// Which commands a window may run: the resolved permission table
// (desktop/src/config/permissions.hpp), and under --automation the window
// tests' command for app windows; there is no second check.
bool command_permitted(std::string_view label, std::string_view command, bool automation = false);

// The shell's answer for a name that is no command.
std::string not_found_text(std::string_view name);

// The check and the permission for one call.
bool call_allowed(std::string_view label, std::string_view main_frame_uri, std::string_view command,
                  bool automation = false);

// The check, then the permission, then the hand-over. False when refused:
// nothing ran and the call is not answered (the caller refuses in its wire's
// way). A name that is no command is answered "Command {} not found".
bool hand_over(std::string_view main_frame_uri, Call call, const std::function<bool(Call)>& invoke_handler,
               bool automation = false);

}  // namespace corvanel::desktop
