/*
 * Checks the table through its public functions, with listed keys, near-miss keys, near-miss
 * labels, and the glob matcher alone. The loops walk allowed(), so a new key is covered at once,
 * but the expected totals must be changed with it.
 */
#include "desktop/src/config/permissions.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvanel::desktop::permissions {
namespace {

TEST(Permissions, AnAppWindowGetsEveryKeyAndOnlyThose) {
  ASSERT_EQ(allowed().size(), 46u);
  int plugins = 0;
  for (const auto& entry : allowed()) {
    EXPECT_TRUE(permitted(entry.key, "w-0123456789ab")) << entry.key;
    ASSERT_EQ(entry.grants.size(), 1u) << entry.key;
    if (entry.key.starts_with("plugin:")) ++plugins;
  }
  EXPECT_EQ(plugins, 4);
  // Near misses of real keys: cut short, wrong case, trailing space, empty, unlisted plugin
  // commands, and a missing prefix.
  for (std::string_view key : {"window_stat", "Window_state", "window_state ", "", "plugin:window|set_title",
                               "plugin:window|close", "plugin:event|emit", "plugin:window|minimize", "event|listen"}) {
    EXPECT_FALSE(permitted(key, "w-0123456789ab")) << key;
  }
}

TEST(Permissions, NoOtherWindowGetsAnything) {
  // "w" lacks the dash, and "xw-0123456789ab" shows that a match must begin at the label's first
  // character.
  for (std::string_view label : {"preview-0123456789ab", "preview-w-1", "", "w", "W-0123456789ab", "xw-0123456789ab"}) {
    for (const auto& entry : allowed()) EXPECT_FALSE(permitted(entry.key, label)) << label << " " << entry.key;
  }
}

TEST(Permissions, WindowPatternsAreGlobs) {
  struct Case {
    std::string_view pattern;
    std::string_view label;
    bool matches;
  };
  // In "aXbYbc" the first '*' takes "X" and the second "Yb".
  for (auto c : {Case{"w-*", "w-", true}, Case{"w-*", "w-0123456789ab", true}, Case{"w-*", "w", false},
                 Case{"w-*", "preview-w-", false}, Case{"*-x", "a-b-x", true}, Case{"a?c", "abc", true},
                 Case{"a?c", "ac", false}, Case{"", "", true}, Case{"a*b*c", "aXbYbc", true}, Case{"a*b*c", "aXbY", false}}) {
    EXPECT_EQ(matches(c.pattern, c.label), c.matches) << c.pattern << " " << c.label;
  }
}

}  // namespace
}  // namespace corvanel::desktop::permissions
