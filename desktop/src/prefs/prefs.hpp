#pragma once
// prefs.json in the application folder: the two choices of the app that
// outlive a run and belong to no window. Written whole, compact, mode 0600.

#include <filesystem>

#include "core/result.hpp"

namespace corvanel::desktop {

struct Prefs {
  // The person chose to go on without signing in.
  bool skipped_sign_in = false;
  // The app has put itself into the start-at-login list once.
  bool login_item_set = false;
  friend bool operator==(const Prefs&, const Prefs&) = default;
};

// Never fails: a file that is missing or not a Prefs object reads as both false.
Prefs read_prefs(const std::filesystem::path& app_folder);

// Creates the folder when missing; the error is the folder's or the write's.
Result<void> write_prefs(const std::filesystem::path& app_folder, const Prefs& prefs);

// The body of skip_sign_in: the flag set, the other one kept as read.
Result<void> skip_sign_in(const std::filesystem::path& app_folder);

}  // namespace corvanel::desktop
