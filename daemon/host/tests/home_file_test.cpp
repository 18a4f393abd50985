/*
 * Checks the file helpers against a real file system: replacing a file in one step, creating one
 * only if it is absent, reading text, and moving a damaged file aside. Most tests provoke a
 * failure, such as a blocked rename, a size limit or a missing permission, and then look at three
 * things: the message, the old content, and the names left in the folder. The last shows whether a
 * temporary file stayed behind. Process-wide changes such as limits and user ids are made in a
 * forked child, so the test runner keeps its own.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using testing::mode_of;
using testing::read_file;
using testing::ScopedUmask;
using testing::TempHome;
using testing::write_file;

// Sorted because a folder is listed in no particular order. Every name is included, so a leftover
// temporary file makes a comparison fail.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The home starts with the folders hooks, keys and logs, which is why they appear in the lists of
// names below.
class WriteAtomic : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ensure_home_folders(home.paths()).ok()); }
  TempHome home;
};

TEST_F(WriteAtomic, ModeIsTheOneAskedForWhateverTheUmaskAndTheOldFile) {
  for (unsigned mode : {0600u, 0700u, 0644u}) {
    // The mask 0177 is the telling one: applied to 0700 it would leave 0600, so the mode has to be
    // set apart from creating the file.
    for (mode_t mask : {0000, 0022, 0077, 0177}) {
      auto target = home.file("config.json");
      // The old file is opened up to 0666 next, to show that its mode is not taken over by the new
      // one.
      write_file(target, "old");
      ::chmod(target.c_str(), 0666);
      ScopedUmask umask(mask);
      ASSERT_TRUE(base::write_atomic(target, "new", mode).ok());
      EXPECT_EQ(mode_of(target), mode) << std::oct << "mode " << mode << " umask " << mask;
      EXPECT_EQ(read_file(target), "new");
    }
  }
  // After twelve replacements config.json is the only addition to the folders made at the start.
  EXPECT_EQ(names_in(home.paths().home), (std::vector<std::string>{"config.json", "hooks", "keys", "logs"}));
}

TEST_F(WriteAtomic, WritesExactBytes) {
  // The length is given because the text holds a zero byte, which would otherwise end it after one
  // character. The last byte is not valid UTF-8, and writing must not mind.
  std::string bytes("a\0b\n\xff", 5);
  bytes += std::string(100000, 'x');
  ASSERT_TRUE(base::write_atomic(home.file("state.json"), bytes, 0600).ok());
  EXPECT_EQ(read_file(home.file("state.json")), bytes);
}

TEST_F(WriteAtomic, MissingFolderFailsAndLeavesNothing) {
  // The parent folder is not created on the way, and the message names the file asked for, not a
  // temporary one.
  auto written = base::write_atomic(home.file("nowhere/config.json"), "x", 0600);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, home.file("nowhere/config.json").string() + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(home.file("nowhere")));
}

TEST_F(WriteAtomic, FailedRenameLeavesNoTemporaryFile) {
  // A file cannot be renamed over a folder, so the write gets as far as its last step and then has
  // to clean up.
  std::filesystem::create_directories(home.file("relays.json/inside"));
  auto written = base::write_atomic(home.file("relays.json"), "{}", 0600);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(names_in(home.paths().home), (std::vector<std::string>{"hooks", "keys", "logs", "relays.json"}));
}

// An immutable old file makes the rename fail after the new content is on
// disk; the old file must come through whole.
TEST_F(WriteAtomic, FailedRenameKeepsTheOldFileWhole) {
  auto target = home.file("devices.json");
  write_file(target, "[old list]");
  // Kept open across the write, because the same descriptor is used to put the old flags back
  // afterwards; the home could not be removed while the file is immutable.
  int fd = ::open(target.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP() << "no file attributes here";
  int immutable = flags | FS_IMMUTABLE_FL;
  // Needs both privileges and a file system with this attribute, so the test is skipped where
  // either is lacking.
  if (::ioctl(fd, FS_IOC_SETFLAGS, &immutable) != 0) GTEST_SKIP() << "cannot make a file immutable here";
  auto written = base::write_atomic(target, "[new list]", 0600);
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, target.string() + ": Operation not permitted");
  EXPECT_EQ(read_file(target), "[old list]");
  EXPECT_EQ(names_in(home.paths().home), (std::vector<std::string>{"devices.json", "hooks", "keys", "logs"}));
}

// A write cut short (here by a file-size limit) must not touch the old file.
TEST_F(WriteAtomic, FailedWriteKeepsTheOldFileWhole) {
  auto target = home.file("devices.json");
  write_file(target, "[old list]");
  // The size limit applies to the whole process, so it is set in a child.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // 10000 bytes do not fit into 4096. The signal for exceeding the limit is ignored above, so
    // the write returns an error instead of ending the child.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto written = base::write_atomic(target, std::string(10000, 'x'), 0600);
    ::_exit(!written.ok() && written.error().message == target.string() + ": File too large" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child reports through its exit code: 0 only if the write failed with the expected message.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(target), "[old list]");
  EXPECT_EQ(names_in(home.paths().home), (std::vector<std::string>{"devices.json", "hooks", "keys", "logs"}));
}

TEST_F(WriteAtomic, NewFileIsCreatedOnlyOnce) {
  auto target = home.file("keys/host.json");
  ScopedUmask umask(0);
  auto first = base::write_new_file(target, "first", 0600);
  ASSERT_TRUE(first.ok());
  // The value tells whether this call created the file. Finding one already there is a success
  // with false, not an error.
  EXPECT_TRUE(*first);
  auto second = base::write_new_file(target, "second", 0600);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);
  // The second call must leave the first content alone.
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(home.file("keys")), (std::vector<std::string>{"host.json"}));
}

// Writing into a folder this user may change but not open (no read
// permission): the new file is in place and only the folder's flush after
// the rename fails, which is logged and is no failed write.
TEST_F(WriteAtomic, FailedFolderFlushIsLoggedNotFailed) {
  auto folder = home.file("drop");
  std::filesystem::create_directory(folder);
  // Root is not held back by folder permissions, so in that case the child becomes an ordinary
  // user before writing.
  bool as_root = ::geteuid() == 0;
  if (as_root) {
    // The child's new user has to pass through these folders to reach its own; 0711 allows that
    // without letting it list them.
    for (const auto& up : {home.root(), home.paths().home}) ::chmod(up.c_str(), 0711);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  }
  // Write and search permission without read: files can be created and renamed inside, but the
  // folder cannot be opened for flushing.
  ASSERT_EQ(::chmod(folder.c_str(), 0300), 0);
  // Carries the child's standard error to the parent, where the logged lines are compared.
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because after giving up root the process may no longer change it.
    if (as_root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    ::dup2(err[1], STDERR_FILENO);
    auto replaced = base::write_atomic(folder / "a.json", "a", 0600);
    auto created = base::write_new_file(folder / "b.json", "b", 0600);
    ::_exit(replaced.ok() && created.ok() && *created ? 0 : 1);
  }
  ::close(err[1]);
  std::string logged;
  char buffer[512];
  // Reads until the child's end closes, which works because the parent has closed its own copy.
  // This comes before the wait, so a child with much to log cannot get stuck on a full pipe.
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) logged.append(buffer, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << logged;
  // One line for each of the two writes, in order, each naming the folder and the file.
  EXPECT_EQ(logged, "cannot flush " + folder.string() + " after writing " + (folder / "a.json").string() +
                        ": Permission denied\n" + "cannot flush " + folder.string() + " after writing " +
                        (folder / "b.json").string() + ": Permission denied\n");
  // Opening a file by its known name needs only search permission on the folder.
  EXPECT_EQ(read_file(folder / "a.json"), "a");
  EXPECT_EQ(read_file(folder / "b.json"), "b");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"a.json", "b.json"}));
}

TEST(ReadTextFile, Failures) {
  TempHome home;
  std::filesystem::create_directories(home.file("folder"));
  // The same word in two encodings: a lone 0xe9 is not valid UTF-8, while the pair 0xc3 0xa9 is.
  write_file(home.file("latin1"), "caf\xe9");
  write_file(home.file("text"), "caf\xc3\xa9");
  EXPECT_EQ(base::read_text_file(home.file("text")).text, "caf\xc3\xa9");
  // A missing file has its own kind of failure, so callers can treat it differently from one that
  // exists but cannot be read.
  EXPECT_EQ(base::read_text_file(home.file("missing")).failure, base::ReadFailure::missing);
  auto folder = base::read_text_file(home.file("folder"));
  EXPECT_EQ(folder.failure, base::ReadFailure::unreadable);
  EXPECT_EQ(folder.error.message, home.file("folder").string() + ": Is a directory");
  // The reason is the bare cause, while the message puts the path in front of it.
  EXPECT_EQ(folder.reason, "Is a directory");
  auto loop = home.file("loop");
  // A link to itself can never be resolved, so this counts as unreadable and not as missing.
  std::filesystem::create_symlink(loop, loop);
  auto looped = base::read_text_file(loop);
  EXPECT_EQ(looped.failure, base::ReadFailure::unreadable);
  EXPECT_EQ(looped.error.message, loop.string() + ": Too many levels of symbolic links");
  auto latin1 = base::read_text_file(home.file("latin1"));
  EXPECT_EQ(latin1.failure, base::ReadFailure::not_utf8);
  EXPECT_EQ(latin1.error.message, "stream did not contain valid UTF-8");
  // For wrong encoding the message and the reason are the same text, without a path.
  EXPECT_EQ(latin1.reason, "stream did not contain valid UTF-8");
}

TEST(ReadTextFile, OnlyARegularFileIsRead) {
  TempHome home;
  std::filesystem::create_directories(home.paths().home);
  write_file(home.file("text"), "{}");
  std::filesystem::create_symlink(home.file("text"), home.file("link"));
  // This would never reach an end if it were read, and a fifo can block whoever opens it until a
  // writer appears. Both have to be recognized before any reading.
  std::filesystem::create_symlink("/dev/zero", home.file("zero"));
  testing::FifoInPlace fifo(home.file("fifo"));
  struct Case {
    std::string name;
    base::Links links;
    std::string text;
    std::string error;  // empty when the read works
  };
  const Case cases[] = {
      {"link", base::Links::follow, "{}", ""},
      {"link", base::Links::refuse, "", home.file("link").string() + ": Too many levels of symbolic links"},
      {"zero", base::Links::follow, "", home.file("zero").string() + " is not a regular file"},
      {"fifo", base::Links::follow, "", home.file("fifo").string() + " is not a regular file"},
      {"fifo", base::Links::refuse, "", home.file("fifo").string() + " is not a regular file"},
  };
  for (const Case& c : cases) {
    // Timed for each row; an attempt to wait for the fifo or to read /dev/zero to its end would
    // show up as a failure here.
    auto started = std::chrono::steady_clock::now();
    base::TextRead read = base::read_text_file(home.file(c.name), c.links);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name << " waited";
    EXPECT_EQ(read.text, c.text) << c.name;
    EXPECT_EQ(read.ok() ? std::string() : read.error.message, c.error) << c.name;
    EXPECT_EQ(read.failure, c.error.empty() ? base::ReadFailure::none : base::ReadFailure::unreadable) << c.name;
  }
}

TEST(SetAsideDamaged, MovesTheFileAndSaysWhere) {
  TempHome home;
  std::filesystem::create_directories(home.paths().home);
  auto target = home.file("settings.json");
  // An older damaged copy is already there. Only the latest is kept, so it gets replaced.
  write_file(home.file("settings.json.damaged"), "older");
  write_file(target, "{oops");
  testing::CapturedStderr err;
  base::set_aside_damaged(target, "expected value at line 1 column 2", "nothing is set");
  EXPECT_EQ(err.text(), target.string() + " is damaged: expected value at line 1 column 2; nothing is set (kept as " +
                            target.string() + ".damaged)\n");
  // The original name is free again, so a fresh file can be written there.
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(read_file(home.file("settings.json.damaged")), "{oops");
}

TEST(SetAsideDamaged, RefusedRenameLeavesTheFile) {
  TempHome home;
  // A folder that is not empty holds the name needed for the copy, so the rename is refused.
  std::filesystem::create_directories(home.file("devices.json.damaged/inside"));
  auto target = home.file("devices.json");
  write_file(target, "[");
  testing::CapturedStderr err;
  base::set_aside_damaged(target, "devices.json: EOF while parsing a list at line 1 column 1",
                    "phones that were paired here have to pair again");
  // The line ends without "kept as", because nothing was moved and it must not name a copy that
  // does not exist.
  EXPECT_EQ(err.text(), target.string() +
                            " is damaged: devices.json: EOF while parsing a list at line 1 column 1; phones that were "
                            "paired here have to pair again\n");
  EXPECT_EQ(read_file(target), "[");
}

}  // namespace
}  // namespace corvanel::daemon
