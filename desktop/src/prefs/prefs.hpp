#pragma once
// prefs.json in the application's folder (whether the person went on
// without signing in, whether the app has put itself into start at login
// once) and the start-at-login entry itself: an XDG autostart file that
// starts this program with --menu-bar. The entry is not managed while
// CORVANEL_HOME is set, so a test home never reaches the person's session.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace corvanel::desktop {

struct Prefs {
  bool skipped_sign_in = false;
  bool login_item_set = false;
  friend bool operator==(const Prefs&, const Prefs&) = default;
};

// Both false when the file cannot be read or is not an object of this
// shape (a field that is not a boolean, a field twice, text after it);
// fields it does not know are passed over.
Prefs read_prefs(const std::filesystem::path& app_folder);

// Compact, the folder made when missing, 0600.
Result<void> write_prefs(const std::filesystem::path& app_folder, const Prefs& prefs);

// The person goes on without signing in: noted, login_item_set kept.
Result<void> skip_sign_in(const std::filesystem::path& app_folder);

// The autostart file, or nothing while CORVANEL_HOME is set (or no home
// folder is known): $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
std::optional<std::filesystem::path> login_item_path();

// The file's text for `program`; refused when its path holds a control
// character or is not UTF-8.
Result<std::string> login_item_text(const std::filesystem::path& program);

// On when the file exists and says neither Hidden=true nor
// X-GNOME-Autostart-enabled=false (blanks around "=" allowed).
bool login_item_enabled();

// On writes the file for the running program, off removes it; "Not while
// CORVANEL_HOME is set" (in the person's language) when not managed.
Result<void> set_login_item(bool on);

// At start: the entry made once (noted in prefs.json as login_item_set), and
// from then on only pointed again at this program while it is still on, so
// an entry the person switched off stays off. Failures are lines on
// standard error; nothing happens while CORVANEL_HOME is set.
void sync_login_item(const std::filesystem::path& app_folder);

}  // namespace corvanel::desktop
