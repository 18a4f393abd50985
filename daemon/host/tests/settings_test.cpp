// settings.json read, set aside and replaced as the daemon and the desktop
// do, including a file that another program replaced between the read and
// the setting aside.

#include "daemon/host/settings.hpp"

#include <gtest/gtest.h>

#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using testing::CapturedStderr;
using testing::mode_of;
using testing::read_file;
using testing::ScopedUmask;
using testing::TempHome;
using testing::write_file;

// Each case reads the file, may change it behind the reader's back, then calls
// set_aside_if_unchanged with the earlier read. The rule under test is that only the very file
// that was judged damaged may be moved away.
TEST(Settings, DamagedFilesAreSetAsideOnlyWhileTheyAreTheFileRead) {
  // replaced puts a different file at the same path by rename; rewritten writes new content to the
  // path.
  enum class Change { none, replaced, rewritten };
  struct Case {
    const char* name;
    std::optional<std::string> before;
    Change change;
    records::Awake read;
    std::optional<std::string> damaged;  // what settings.json.damaged holds afterwards
  };
  // Unknown keys do no harm, but an unknown mode makes the whole file damaged. Damaged content
  // must survive byte for byte, even when it is not UTF-8.
  const Case cases[] = {
      {"missing", std::nullopt, Change::none, records::Awake::off, std::nullopt},
      {"good", R"({"awake":"working"})", Change::none, records::Awake::working, std::nullopt},
      {"good with other keys", R"({"awake":"plugged","later":1})", Change::none, records::Awake::plugged,
       std::nullopt},
      {"nothing set", "{}", Change::none, records::Awake::off, std::nullopt},
      {"not JSON", "{", Change::none, records::Awake::off, "{"},
      {"no such mode", R"({"awake":"sometimes"})", Change::none, records::Awake::off, R"({"awake":"sometimes"})"},
      {"not UTF-8", "{\"awake\":\"\xff\"}", Change::none, records::Awake::off, "{\"awake\":\"\xff\"}"},
      // Another program's new file in its place, or the same file written again.
      {"replaced since the read", "{", Change::replaced, records::Awake::off, std::nullopt},
      {"rewritten since the read", "{", Change::rewritten, records::Awake::off, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    std::filesystem::create_directories(home.paths().home);
    auto file = home.file("settings.json");
    if (c.before) write_file(file, *c.before);
    CapturedStderr err;
    SettingsRead read = read_settings_file(home.paths());
    EXPECT_EQ(read.awake, c.read);
    if (c.change == Change::replaced) {
      // The new file holds the same "{" as the old one, so comparing contents would not notice the
      // swap; the file's identity has to be part of what the read remembers.
      write_file(home.file("other"), "{");
      std::filesystem::rename(home.file("other"), file);
    } else if (c.change == Change::rewritten) {
      // Here the content goes from 1 byte to 2 and is valid, so moving it away would lose good
      // settings.
      write_file(file, "{}");
    }
    set_aside_if_unchanged(home.paths(), read);
    std::string logged = err.text();
    auto damaged = home.file("settings.json.damaged");
    if (c.damaged) {
      EXPECT_EQ(read_file(damaged), *c.damaged);
      EXPECT_FALSE(std::filesystem::exists(file));
      EXPECT_TRUE(logged.starts_with(file.string() + " is damaged: ")) << logged;
      EXPECT_NE(logged.find("; nothing is set (kept as " + damaged.string() + ")"), std::string::npos) << logged;
    } else {
      // When the file changed, the damage found earlier is not reported either, since it says
      // nothing about the file there now.
      EXPECT_FALSE(std::filesystem::exists(damaged));
      EXPECT_EQ(logged, "");
    }

    // With no umask to help, mode 0600 below must come from save_settings itself.
    ScopedUmask open_umask(0);
    // Runs after every case, so saving is tried over a missing, a good, a replaced and a set-aside
    // file. The exact text checked next also shows that an unknown key such as "later" does not
    // survive a save.
    ASSERT_TRUE(save_settings(home.paths(), records::Awake::plugged).ok());
    EXPECT_EQ(read_file(file), R"({"awake":"plugged"})");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(check_settings_file(home.paths()), records::Awake::plugged);
  }
}

TEST(Settings, AWriteIntoAMissingHomeIsItsFileError) {
  TempHome home;
  // The home folder has not been created, and saving does not create it; the error names the
  // settings file.
  auto saved = save_settings(home.paths(), records::Awake::working);
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().message.starts_with(home.file("settings.json").string())) << saved.error().message;
}

}  // namespace
}  // namespace corvanel::daemon
