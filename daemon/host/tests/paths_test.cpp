/*
 * Checks how the home folder and tmux socket name are chosen from the environment, how the folders
 * are created and made private, and how a leading tilde is expanded. The environment cases set
 * real variables around each resolve_paths call; the folder cases work on real directories and
 * read their modes back.
 */
#include "daemon/host/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>

#include <optional>

#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using testing::mode_of;
using testing::ScopedEnv;
using testing::ScopedUmask;
using testing::TempHome;

// The home folder from the password database, which resolve_paths falls back to when HOME gives
// none. It is copied into a string because a later getpwuid call may overwrite the result.
std::string password_home() { return ::getpwuid(::getuid())->pw_dir; }

TEST(ResolvePaths, HomeFolderFromTheEnvironment) {
  struct Case {
    std::optional<std::string> corvanel_home;
    std::optional<std::string> home;
    std::string expected;
  };
  // CORVANEL_HOME wins over HOME and is taken literally, tilde included. Only a folder derived
  // from a user's home gets "/.corvanel" appended.
  const Case cases[] = {
      {"/srv/corvanel", "/home/a", "/srv/corvanel"},
      {"~/not-expanded", "/home/a", "~/not-expanded"},
      {std::nullopt, "/home/a", "/home/a/.corvanel"},
      {"", "/home/a", "/home/a/.corvanel"},  // an empty CORVANEL_HOME counts as unset
      {std::nullopt, "", password_home() + "/.corvanel"},
      {std::nullopt, std::nullopt, password_home() + "/.corvanel"},
  };
  for (const auto& c : cases) {
    ScopedEnv corvanel_home("CORVANEL_HOME", c.corvanel_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(resolve_paths().home, c.expected) << c.corvanel_home.value_or("<unset>");
  }
}

TEST(ResolvePaths, TmuxSocketName) {
  // A value that is not valid UTF-8, such as the lone 0xff byte, gives way to the default name.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "corvanel"},
      {"mine", "mine"},
      {"", ""},
      {"bad\xff", "corvanel"},
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnv socket("CORVANEL_TMUX_SOCKET", value);
    EXPECT_EQ(resolve_paths().tmux_socket, expected);
  }
}

TEST(EnsureHomeFolders, FoldersArePrivateWhateverTheUmask) {
  for (mode_t mask : {0000, 0022, 0077}) {
    TempHome home;
    ScopedUmask umask(mask);
    // The home exists beforehand with mode 0755, so creating folders privately is not enough: an
    // existing one must be tightened to 0700 as well.
    std::filesystem::create_directory(home.paths().home);
    ::chmod(home.paths().home.c_str(), 0755);
    ASSERT_TRUE(ensure_home_folders(home.paths()).ok());
    for (const char* folder : {"", "keys", "hooks", "logs"}) {
      EXPECT_EQ(mode_of(home.paths().home / folder), 0700u) << folder << " umask " << mask;
    }
  }
}

TEST(EnsureHomeFolders, CreatesMissingParents) {
  TempHome home;
  HomePaths deep{home.root() / "a" / "b" / "home", "corvanel"};
  ASSERT_TRUE(ensure_home_folders(deep).ok());
  EXPECT_EQ(mode_of(deep.home / "logs"), 0700u);
  EXPECT_EQ(log_file_path(deep), deep.home / "logs" / "corvaneld.log");
}

TEST(EnsureHomeFolders, StopsAtTheFirstFailure) {
  TempHome home;
  std::filesystem::create_directory(home.paths().home);
  // A plain file where the first folder belongs makes that step fail. That hooks and logs are then
  // absent shows that nothing is attempted after the error.
  testing::write_file(home.file("keys"), "not a folder");
  auto made = ensure_home_folders(home.paths());
  ASSERT_FALSE(made.ok());
  // rfind with position 0 matches only at the start, so the message must begin with the failing
  // path.
  EXPECT_EQ(made.error().message.rfind(home.file("keys").string() + ": ", 0), 0u) << made.error().message;
  EXPECT_FALSE(std::filesystem::exists(home.file("hooks")));
  EXPECT_FALSE(std::filesystem::exists(home.file("logs")));
}

TEST(ExpandTilde, Cases) {
  // A tilde counts only as the first character and only when alone or followed by a slash: "~/src"
  // becomes "/home/a" plus "/src", while "~bob/src" stays as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"", "/home/a"},          {"~", "/home/a"},           {"~/", "/home/a/"},
      {"~/src", "/home/a/src"}, {"~bob/src", "~bob/src"},   {"/etc", "/etc"},
      {"src/~", "src/~"},       {"~~", "~~"},
  };
  for (const auto& [folder, expected] : cases) EXPECT_EQ(expand_tilde(folder, "/home/a"), expected) << folder;
}

}  // namespace
}  // namespace corvanel::daemon
