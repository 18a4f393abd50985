#pragma once
// The settings a corvanel-desktop program is built with, compiled into one
// object per program so that several programs (the window tests build one
// with a newer version) share every other object.

#include <string_view>

namespace corvanel::desktop::build {

// The program's own version, major.minor.patch (CORVANEL_DESKTOP_VERSION).
extern const std::string_view kVersion;
// The update server's base address and the base64 line of the minisign key
// updates are signed with (CORVANEL_UPDATE_SERVER, CORVANEL_UPDATE_PUBKEY);
// a program built without either does not look for updates.
extern const std::string_view kUpdateServer;
extern const std::string_view kUpdateKey;

}  // namespace corvanel::desktop::build
