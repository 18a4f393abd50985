/*
 * Runs app_folder() under each row's environment and compares the path, or the error text, with
 * the row's expectation. The rows fix the order of precedence: CORVANEL_HOME, then XDG_DATA_HOME,
 * then HOME.
 */
#include "desktop/src/main/app_folder.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::desktop {
namespace {

using daemon::testing::ScopedEnv;

TEST(AppFolder, FollowsCorvanelHomeThenTheDataFolder) {
  struct Case {
    // An empty string differs from nullopt: "" still wins over /data and gives the relative "app",
    // while nullopt falls through to XDG_DATA_HOME.
    std::optional<std::string> corvanel_home;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {"/tmp/x", "/data", "/home/a", "/tmp/x/app"},
      {"", "/data", "/home/a", "app"},
      {std::nullopt, "/data", "/home/a", "/data/com.corvanel.linux"},
      {std::nullopt, "relative", "/home/a", "/home/a/.local/share/com.corvanel.linux"},
      {std::nullopt, std::nullopt, "/home/a", "/home/a/.local/share/com.corvanel.linux"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Named locals, so all three stay in scope while app_folder() runs.
    ScopedEnv corvanel_home("CORVANEL_HOME", c.corvanel_home);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    auto folder = app_folder();
    if (c.folder) {
      // Must be an ASSERT: the next line dereferences folder, which holds no value on failure.
      ASSERT_TRUE(folder) << folder.error().message;
      EXPECT_EQ(folder->string(), *c.folder);
    } else {
      ASSERT_FALSE(folder);
      EXPECT_EQ(folder.error().message, "the app's folder could not be found: no home folder");
    }
  }
}

}  // namespace
}  // namespace corvanel::desktop
