// prefs.json read strictly and written compact, and the start-at-login
// entry as an autostart file under a temporary HOME, never under
// CORVANEL_HOME.
#include <gtest/gtest.h>

#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/prefs/prefs.hpp"

namespace corvanel::desktop {
namespace {

namespace fs = std::filesystem;
using daemon::testing::mode_of;
using daemon::testing::read_file;
using daemon::testing::ScopedEnv;
using daemon::testing::TempHome;
using daemon::testing::write_file;

// Covers both the fallback to defaults and the leniency towards missing or unknown fields. One bad
// part discards the whole file: a string in skipped_sign_in also loses a valid login_item_set.
TEST(Prefs, ReadStrictlyElseBothFalse) {
  TempHome home;
  const fs::path folder = home.root() / "app";
  fs::create_directories(folder);
  struct Case {
    // No value means that prefs.json does not exist, which differs from the empty file of the ""
    // case.
    std::optional<std::string> text;
    Prefs prefs;
  };
  const Case cases[] = {
      {std::nullopt, {false, false}},
      {R"({"skipped_sign_in":true,"login_item_set":true})", {true, true}},
      {R"( { "login_item_set" : true , "skipped_sign_in" : false } )" "\n", {false, true}},
      {R"({"login_item_set":true,"window":"wide"})", {false, true}},
      {R"({"skipped_sign_in":true})", {true, false}},
      {R"({})", {false, false}},
      {R"({"skipped_sign_in":"yes","login_item_set":true})", {false, false}},
      {R"({"login_item_set":true,"login_item_set":true})", {false, false}},
      {R"({"skipped_sign_in":true} x)", {false, false}},
      {R"({"skipped_sign_in":true}{})", {false, false}},
      {R"([true,true])", {false, false}},
      {"null", {false, false}},
      {"", {false, false}},
      {"{\"skipped_sign_in\":true,\"\xff\":1}", {false, false}},
  };
  for (const Case& c : cases) {
    // Without this the missing-file case could read what an earlier case left behind.
    fs::remove(folder / "prefs.json");
    if (c.text) write_file(folder / "prefs.json", *c.text);
    EXPECT_EQ(read_prefs(folder), c.prefs) << c.text.value_or("<missing>");
  }
  fs::remove(folder / "prefs.json");
  // A directory under the file's name exists but cannot be read as text, and must also give the
  // defaults.
  fs::create_directory(folder / "prefs.json");
  EXPECT_EQ(read_prefs(folder), Prefs{});
}

TEST(Prefs, WrittenCompactAt0600IntoAFolderMadeForIt) {
  TempHome home;
  // Neither level of this path exists yet, so write_prefs has to make both.
  const fs::path folder = home.root() / "data" / "com.corvanel.linux";
  ASSERT_TRUE(write_prefs(folder, Prefs{.skipped_sign_in = false, .login_item_set = true}));
  EXPECT_EQ(read_file(folder / "prefs.json"), R"({"skipped_sign_in":false,"login_item_set":true})");
  EXPECT_EQ(mode_of(folder / "prefs.json"), 0600u);
  EXPECT_EQ(read_prefs(folder), (Prefs{false, true}));

  // A regular file stands where a parent folder is needed, so creating the folder fails. The error
  // has to begin with the folder's path, which the rfind at position 0 checks.
  write_file(home.root() / "file", "");
  auto refused = write_prefs(home.root() / "file" / "app", Prefs{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind((home.root() / "file" / "app").string() + ": ", 0), 0u)
      << refused.error().message;
}

TEST(Prefs, SkippingTheSignInKeepsTheLoginItemFlag) {
  TempHome home;
  const fs::path folder = home.root() / "app";
  // Starts with only login_item_set on, so a skip_sign_in that wrote fresh defaults plus its own
  // flag would be caught.
  ASSERT_TRUE(write_prefs(folder, Prefs{.login_item_set = true}));
  ASSERT_TRUE(skip_sign_in(folder));
  EXPECT_EQ(read_file(folder / "prefs.json"), R"({"skipped_sign_in":true,"login_item_set":true})");
  // A damaged file reads as both false and is replaced whole.
  write_file(folder / "prefs.json", "{\"login_item_set\":");
  ASSERT_TRUE(skip_sign_in(folder));
  EXPECT_EQ(read_prefs(folder), (Prefs{true, false}));
}

// Gives each test its own HOME and clears the two variables that would redirect or disable the
// entry, so the developer's real autostart folder is not touched. home has to be declared first:
// the HOME value is built from its root, and members are destroyed in reverse, so the environment
// is restored before the folder goes. The user folder itself is not created, which lets tests
// check that nothing was written there.
class LoginItem : public ::testing::Test {
 protected:
  TempHome home;
  ScopedEnv user{"HOME", (home.root() / "user").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv corvanel_home{"CORVANEL_HOME", std::nullopt};
  ScopedEnv lang{"CORVANEL_LANG", "en"};
  // Spelled out by hand and not taken from login_item_path, so that a change of location or name
  // fails the tests.
  fs::path entry() const { return home.root() / "user" / ".config" / "autostart" / "com.corvanel.linux.desktop"; }
};

TEST_F(LoginItem, OnWritesTheAutostartFileOffRemovesIt) {
  EXPECT_FALSE(login_item_enabled());
  ASSERT_TRUE(set_login_item(true));
  // In a test run this is the test binary itself, the same link set_login_item reads.
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(read_file(entry()), *login_item_text(program));
  EXPECT_NE(read_file(entry()).find("\nExec=\"" + program + "\" --menu-bar\n"), std::string::npos);
  EXPECT_TRUE(login_item_enabled());

  // Switched off in the session's settings: the file stays, hidden.
  write_file(entry(), read_file(entry()) + "Hidden=true\n");
  EXPECT_FALSE(login_item_enabled());

  ASSERT_TRUE(set_login_item(false));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(login_item_enabled());
  // The file is already gone; switching off again must still succeed.
  ASSERT_TRUE(set_login_item(false));
}

// Either desktop's way of switching the entry off reads as off, written
// with or without blanks around "="; the program's own entry says
// X-GNOME-Autostart-enabled=true, which a desktop turns to false.
TEST_F(LoginItem, EitherKeyThatSwitchesItOffReadsAsOff) {
  const std::string ours = *login_item_text("/opt/corvanel/corvanel-desktop");
  const std::string head = "[Desktop Entry]\nType=Application\nExec=x --menu-bar\n";
  // Swaps the enabled line of the program's own text for another. It works on a local copy, and
  // the returned string is a copy too, so ours stays unchanged between cases.
  auto switched = [&](std::string_view to) {
    std::string text = ours;
    const std::string from = "X-GNOME-Autostart-enabled=true";
    return text.replace(text.find(from), from.size(), to);
  };
  struct Case {
    std::string text;
    bool on;
  };
  // head carries neither key, so its own case shows that an entry silent on the matter is on. The
  // pairs of keys show that either one saying off outweighs the other, in both orders.
  const Case cases[] = {
      {ours, true},
      {head, true},
      {head + "Hidden=true\n", false},
      {head + "Hidden = true\n", false},
      {head + "Hidden\t=\ttrue\r\n", false},
      {head + "Hidden=false\n", true},
      {switched("X-GNOME-Autostart-enabled=false"), false},
      {switched("X-GNOME-Autostart-enabled = false"), false},
      {head + "X-GNOME-Autostart-enabled=false\nHidden=true\n", false},
      {head + "Hidden=false\nX-GNOME-Autostart-enabled=false\n", false},
      {head + "Hidden=true\nX-GNOME-Autostart-enabled=true\n", false},
      // Other keys and values that only look alike say nothing.
      {head + "NotHidden=true\nX-GNOME-Autostart-enabled=falsely\n", true},
  };
  fs::create_directories(entry().parent_path());
  for (const Case& c : cases) {
    write_file(entry(), c.text);
    EXPECT_EQ(login_item_enabled(), c.on) << c.text;
  }

  // Switched off the GNOME way: the next start leaves it so.
  const fs::path app = home.root() / "app";
  // With the flag already set, sync_login_item takes the repointing branch and not the first-time
  // one, which would overwrite the entry.
  ASSERT_TRUE(write_prefs(app, Prefs{.login_item_set = true}));
  write_file(entry(), switched("X-GNOME-Autostart-enabled=false"));
  sync_login_item(app);
  EXPECT_EQ(read_file(entry()), switched("X-GNOME-Autostart-enabled=false"));
}

TEST_F(LoginItem, XdgConfigHomeIsUsedWhenAbsolute) {
  ScopedEnv absolute("XDG_CONFIG_HOME", (home.root() / "config").string());
  ASSERT_TRUE(set_login_item(true));
  EXPECT_TRUE(fs::exists(home.root() / "config" / "autostart" / "com.corvanel.linux.desktop"));
  EXPECT_FALSE(fs::exists(entry()));
  // Replaces the absolute value above. The relative one must be ignored, which leads back to the
  // entry under HOME.
  ScopedEnv relative("XDG_CONFIG_HOME", "config");
  EXPECT_EQ(login_item_path(), entry());
}

TEST_F(LoginItem, NothingIsManagedWhileCorvanelHomeIsSet) {
  const fs::path test_home = home.root() / "corvanel";
  fs::create_directories(test_home);
  ScopedEnv set("CORVANEL_HOME", test_home.string());
  auto refused = set_login_item(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Not while CORVANEL_HOME is set");
  EXPECT_FALSE(login_item_enabled());
  // Has to be checked before the entry is created by hand below, since that makes the user folder.
  EXPECT_FALSE(fs::exists(home.root() / "user"));
  EXPECT_TRUE(fs::is_empty(test_home));
  // An entry made before is not reported either.
  fs::create_directories(entry().parent_path());
  // Would read as on if CORVANEL_HOME were not set, as it holds no key that switches it off.
  write_file(entry(), "[Desktop Entry]\n");
  EXPECT_FALSE(login_item_enabled());
}

// One entry taken through successive starts, each step building on the files the last one left.
// The captured standard error must stay empty to the end, so leaving an entry switched off is not
// reported as a failure.
TEST_F(LoginItem, AtStartTheEntryIsMadeOnceAndOnlyRepointedWhileOn) {
  const fs::path app = home.root() / "app";
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  daemon::testing::CapturedStderr err;

  sync_login_item(app);
  EXPECT_TRUE(login_item_enabled());
  EXPECT_EQ(read_file(app / "prefs.json"), R"({"skipped_sign_in":false,"login_item_set":true})");

  // Switched off by the person: it stays off.
  const std::string hidden = read_file(entry()) + "Hidden=true\n";
  write_file(entry(), hidden);
  sync_login_item(app);
  EXPECT_EQ(read_file(entry()), hidden);
  // Deleting the file is the other way to switch it off. login_item_set is still true, so it must
  // not be made again.
  fs::remove(entry());
  sync_login_item(app);
  EXPECT_FALSE(fs::exists(entry()));

  // Still on, for a program that has moved since: pointed at this one.
  write_file(entry(), *login_item_text("/old/place/corvanel-desktop"));
  sync_login_item(app);
  EXPECT_EQ(read_file(entry()), *login_item_text(program));
  EXPECT_EQ(err.so_far(), "");
}

TEST_F(LoginItem, AtStartAFailureIsALineAndTheNextStartTriesAgain) {
  const fs::path app = home.root() / "app";
  ASSERT_TRUE(write_prefs(app, Prefs{.skipped_sign_in = true}));
  // A file where the autostart folder belongs.
  fs::create_directories(entry().parent_path().parent_path());
  // An empty file under the name autostart makes creating the folder fail inside set_login_item.
  write_file(entry().parent_path(), "");
  daemon::testing::CapturedStderr err;
  sync_login_item(app);
  EXPECT_TRUE(err.so_far().starts_with("the app could not be added to the login items: ")) << err.so_far();
  // The failed attempt must leave login_item_set false, since that is what makes the next start
  // try again, and must keep skipped_sign_in.
  EXPECT_EQ(read_prefs(app), (Prefs{true, false}));

  fs::remove(entry().parent_path());
  sync_login_item(app);
  EXPECT_TRUE(login_item_enabled());
  EXPECT_EQ(read_prefs(app), (Prefs{true, true}));
}

TEST_F(LoginItem, AtStartNothingIsTouchedWhileCorvanelHomeIsSet) {
  const fs::path test_home = home.root() / "corvanel";
  fs::create_directories(test_home);
  ScopedEnv set("CORVANEL_HOME", test_home.string());
  sync_login_item(test_home / "app");
  // Not even the app folder may appear, so the return has to come before prefs.json is written.
  EXPECT_TRUE(fs::is_empty(test_home));
  EXPECT_FALSE(fs::exists(home.root() / "user"));
}

TEST(LoginItemText, TheProgramIsOneQuotedWord) {
  struct Case {
    std::string program;
    std::string exec;
  };
  // The expected words are raw strings and show the bytes as they stand in the file: a quote
  // becomes two backslashes and the quote, one backslash becomes four, and %u becomes %%u so that
  // it is not taken for a field code.
  const Case cases[] = {
      {"/opt/Corvanel/corvanel-desktop", R"("/opt/Corvanel/corvanel-desktop")"},
      {"/home/a b/app", R"("/home/a b/app")"},
      {"/x/\"q\"", R"("/x/\\"q\\"")"},
      {"/x/$HOME`id`", R"("/x/\\$HOME\\`id\\`")"},
      {"/x/a\\b", R"("/x/a\\\\b")"},
      {"/x/100%u", R"("/x/100%%u")"},
  };
  for (const Case& c : cases) {
    auto text = login_item_text(c.program);
    ASSERT_TRUE(text) << c.program;
    EXPECT_NE(text->find("\nExec=" + c.exec + " --menu-bar\n"), std::string::npos) << *text;
  }
  // A line break that would add a key, another control character, and a byte that is not valid
  // UTF-8.
  for (const std::string bad : {"/x/line\nHidden=true", "/x/\x01", "/x/\xff"}) EXPECT_FALSE(login_item_text(bad));
}

}  // namespace
}  // namespace corvanel::desktop
