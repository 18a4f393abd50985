// The pages' command list, the native command table and the permission
// table name the same 42 commands; the window tests' own command exists only
// under --automation and in none of the three.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/shell/call_check.hpp"
#include "desktop/src/commands/commands.hpp"
#include "desktop/src/config/permissions.hpp"

namespace corvanel::desktop {
namespace {

using Names = std::vector<std::string>;

// The expected names, written out by hand so that a change to any of the three lists shows up
// here. Their order is free, since both sides are sorted before comparing, but a name listed twice
// in one list fails. A new command needs its name here and the count in the test raised.
const Names kCommandSurface = {
    "window_state",   "save_view",     "new_window",     "close_window",   "shell_state",       "agents_here",
    "enable",         "reregister",    "take_over",      "local_start",    "skip_sign_in",      "send_code",
    "sign_in",        "sign_out",      "account_check",  "account_state",  "open_account_page", "remote_list",
    "remote_add",     "remote_remove", "remote_account", "remote_take",    "remote_open",       "preview_open",
    "local_host",     "local_open",    "local_send",     "local_close",    "pair_begin",        "pair_current",
    "pair_renew",     "pair_revoke",   "pair_end",       "device_remove",  "set_awake",         "login_item",
    "set_login_item", "update_state",  "update_check",   "update_restart", "open_link",         "pick_folder",
};

Names sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The strings of `commandNames` in the pages' calls.ts, as written.
Names pages_list() {
  // CALLS_TS is the path of calls.ts, set by the build. If the file can't be opened, the text is
  // empty, the marker isn't found and the list comes back empty, which fails against the 42 names.
  std::ifstream file(CALLS_TS);
  std::stringstream text;
  text << file.rdbuf();
  std::string source = text.str();
  std::size_t start = source.find("export const commandNames = [");
  // With no start marker this searches from npos and finds nothing, so the one check below covers
  // both.
  std::size_t end = source.find("] as const", start);
  if (start == std::string::npos || end == std::string::npos) return {};
  std::string list = source.substr(start, end - start);
  Names names;
  // Takes double-quoted names of lowercase letters and underscores; one with a digit, or in single
  // quotes, would be skipped and show as missing.
  std::regex quoted("\"([a-z_]+)\"");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator(); ++it) {
    // Group 1 is the name without its quotes.
    names.push_back((*it)[1]);
  }
  return names;
}

Names native_table() {
  Names names;
  for (std::string_view name : command_names()) names.emplace_back(name);
  return names;
}

// The permission keys that are commands; the rest are the shell's own
// ("plugin:...").
Names permission_table() {
  Names names;
  for (const permissions::Allowed& entry : permissions::allowed()) {
    // Leaves out keys such as "plugin:event|listen", which pass the permission check but are no
    // commands.
    if (!entry.key.starts_with("plugin:")) names.emplace_back(entry.key);
  }
  return names;
}

TEST(CommandList, ThePagesTheTableAndThePermissionsNameTheSame42) {
  ASSERT_EQ(kCommandSurface.size(), 42u);
  Names expected = sorted(kCommandSurface);
  EXPECT_EQ(sorted(pages_list()), expected) << "desktop/web/src/bridge/calls.ts";
  EXPECT_EQ(sorted(native_table()), expected) << "the command table";
  EXPECT_EQ(sorted(permission_table()), expected) << "the permission table";
  for (const std::string& name : expected) {
    // The same name is tried with both kinds of label, so being in the table is not enough for a
    // preview window.
    EXPECT_TRUE(command_permitted("w-0123456789ab", name)) << name;
    EXPECT_FALSE(command_permitted("preview-0123456789ab", name)) << name;
  }
}

TEST(CommandList, TheAutomationCommandIsOnlyUnderAutomation) {
  std::string automation(kAutomationCommand);
  EXPECT_TRUE(command_permitted("w-0123456789ab", automation, true));
  EXPECT_FALSE(command_permitted("w-0123456789ab", automation, false));
  for (const Names& list : {pages_list(), native_table(), permission_table()}) {
    // An empty list would also count 0; that the lists are full is shown by the test above.
    EXPECT_EQ(std::count(list.begin(), list.end(), automation), 0);
  }
}

}  // namespace
}  // namespace corvanel::desktop
