// The shipped programs copied into bin: whole copies under the final names,
// up-to-date programs left alone, sources that others could change refused,
// and no temporary file left after any failure.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/enable/programs.hpp"

namespace corvanel::desktop {
namespace {

namespace fs = std::filesystem;
using daemon::testing::mode_of;
using daemon::testing::read_file;
using daemon::testing::TempHome;
using daemon::testing::write_file;

class Programs : public ::testing::Test {
 protected:
  Programs() {
    fs::create_directories(source());
    for (std::string_view name : kShippedPrograms) ship(name, "#!/bin/sh\necho " + std::string(name) + "\n");
  }
  fs::path source() const { return home.root() / "app"; }
  fs::path bin() const { return home.root() / "home" / "bin"; }
  void ship(std::string_view name, const std::string& bytes, unsigned mode = 0755) {
    write_file(source() / name, bytes);
    ::chmod((source() / name).c_str(), mode);
  }
  // What bin holds, hidden files included, with each file's bytes.
  std::map<std::string, std::string> in_bin() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(bin())) {
      files[entry.path().filename().string()] = entry.is_regular_file() ? read_file(entry.path()) : "<folder>";
    }
    return files;
  }
  ino_t inode(std::string_view name) const {
    struct stat info{};
    ::lstat((bin() / name).c_str(), &info);
    return info.st_ino;
  }

  TempHome home;
};

TEST_F(Programs, CopiesAllThreeThenLeavesIdenticalOnesAlone) {
  auto first = install_programs(source(), bin());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(*first);
  for (std::string_view name : kShippedPrograms) {
    EXPECT_EQ(read_file(bin() / name), read_file(source() / name));
    EXPECT_EQ(mode_of(bin() / name), 0755u) << name;
  }
  EXPECT_EQ(in_bin().size(), 3u);

  const ino_t before = inode("corvaneld");
  auto again = install_programs(source(), bin());
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(inode("corvaneld"), before);
  EXPECT_EQ(in_bin().size(), 3u);
}

TEST_F(Programs, ADifferentModeOrByteIsWrittenAgain) {
  ASSERT_TRUE(install_programs(source(), bin()));
  ::chmod((bin() / "corvaneld").c_str(), 0775);
  // Same length, one byte changed.
  std::string changed = read_file(source() / "tmux");
  changed.back() = '!';
  write_file(bin() / "tmux", changed);
  ::chmod((bin() / "tmux").c_str(), 0755);
  const ino_t untouched = inode("corvanel");

  auto written = install_programs(source(), bin());
  ASSERT_TRUE(written);
  EXPECT_TRUE(*written);
  EXPECT_EQ(mode_of(bin() / "corvaneld"), 0755u);
  EXPECT_EQ(read_file(bin() / "tmux"), read_file(source() / "tmux"));
  EXPECT_EQ(inode("corvanel"), untouched);
}

TEST_F(Programs, AMissingTmuxLeavesTheOldProgramsAndNoTemporaryFile) {
  fs::create_directories(bin());
  for (std::string_view name : kShippedPrograms) write_file(bin() / name, "old");
  ship("corvaneld", "new corvaneld");
  ship("corvanel", "new corvanel");
  fs::remove(source() / "tmux");

  auto written = install_programs(source(), bin());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "tmux cannot be taken from the app: No such file or directory");
  EXPECT_EQ(in_bin(), (std::map<std::string, std::string>{{"corvaneld", "old"}, {"corvanel", "old"}, {"tmux", "old"}}));
}

TEST_F(Programs, SourcesThatOthersCouldChangeAreRefused) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"group-writable", [](const fs::path& p) { ::chmod(p.c_str(), 0775); }, "other users may change it"},
      {"world-writable", [](const fs::path& p) { ::chmod(p.c_str(), 0757); }, "other users may change it"},
      {"a folder",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "it is not a regular file"},
      // Opened without waiting for a writer that never comes.
      {"a FIFO",
       [](const fs::path& p) {
         fs::remove(p);
         ::mkfifo(p.c_str(), 0600);
       },
       "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(source() / "corvanel");
    ship("corvanel", "corvanel");
    c.make(source() / "corvanel");
    auto written = install_programs(source(), bin());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "corvanel cannot be taken from the app: " + c.reason);
    EXPECT_TRUE(in_bin().empty());
  }
}

TEST_F(Programs, ASourceOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  ASSERT_EQ(::chown((source() / "tmux").c_str(), 65534, 65534), 0);
  auto written = install_programs(source(), bin());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "tmux cannot be taken from the app: it belongs to another user");
  EXPECT_TRUE(in_bin().empty());
}

TEST_F(Programs, AFailedRenameSaysWhatWasReplacedAndTheNextRunFinishes) {
  ASSERT_TRUE(install_programs(source(), bin()));
  for (std::string_view name : kShippedPrograms) ship(name, "v2 " + std::string(name));
  // A folder in corvanel's place cannot be renamed over.
  fs::remove(bin() / "corvanel");
  fs::create_directories(bin() / "corvanel" / "inside");

  auto written = install_programs(source(), bin());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message,
            (bin() / "corvanel").string() + ": Is a directory (already replaced: corvaneld)");
  auto files = in_bin();
  EXPECT_EQ(files, (std::map<std::string, std::string>{
                       {"corvaneld", "v2 corvaneld"}, {"corvanel", "<folder>"}, {"tmux", "#!/bin/sh\necho tmux\n"}}));

  fs::remove_all(bin() / "corvanel");
  auto finished = install_programs(source(), bin());
  ASSERT_TRUE(finished) << finished.error().message;
  EXPECT_TRUE(*finished);
  for (std::string_view name : kShippedPrograms) EXPECT_EQ(read_file(bin() / name), "v2 " + std::string(name));
  EXPECT_EQ(in_bin().size(), 3u);
}

TEST_F(Programs, ThePreparedHomeHasItsFoldersAndPrograms) {
  auto prepared = prepare_daemon_home(source(), home.paths());
  ASSERT_TRUE(prepared);
  for (const char* folder : {"keys", "hooks", "logs"}) EXPECT_EQ(mode_of(home.file(folder)), 0700u) << folder;
  EXPECT_EQ(in_bin().size(), 3u);

  fs::remove(source() / "corvaneld");
  auto failed = prepare_daemon_home(source(), home.paths());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            SetupError{SetupError::Copy{"corvaneld cannot be taken from the app: No such file or directory"}});
}

}  // namespace
}  // namespace corvanel::desktop
