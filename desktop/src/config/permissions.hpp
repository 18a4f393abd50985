#pragma once
// Which commands a page may call: the resolved permission table, fixed when
// the program is built. Pages of the app's own assets in windows labelled
// "w-*" may call the 42 app commands and four commands of the shell; every
// other window, and every other command, gets nothing. A command key is the
// bare name of an app command, or "plugin:<group>|<command>". No command is
// denied and none has scopes, so those tables are not carried.
#include <array>
#include <span>
#include <string_view>

namespace corvanel::desktop::permissions {

struct Grant {
  // Where the calling page must come from: the app's own assets.
  std::string_view context;
  // Glob patterns ("w-*") one of which the calling window's label matches;
  // no webview patterns, so any web view of such a window.
  std::span<const std::string_view> windows;
};

struct Allowed {
  std::string_view key;
  std::span<const Grant> grants;
};

inline constexpr std::string_view kLocal = "local";

// The 46 keys in byte order, each with its one grant.
std::span<const Allowed> allowed();

// A glob where '*' stands for any characters, '?' for one.
bool matches(std::string_view pattern, std::string_view label);

// Whether a page of the app's own assets in the window `label` may call
// `key`.
bool permitted(std::string_view key, std::string_view label);

}  // namespace corvanel::desktop::permissions
