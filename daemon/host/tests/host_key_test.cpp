/*
 * Checks loading and read-only reading of the host key against exact file bytes, modes and error
 * messages, each test in its own temporary home. Tests that plant a keys/host.json by hand first
 * call ensure_home_folders, because write_file makes no folders. Two tests fork, and their
 * children report through a pipe and an exit status, since a failed expectation in a child would
 * not reach the parent's test result.
 */
#include "daemon/host/host_key.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <set>

#include "core/hex.hpp"
#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using testing::mode_of;
using testing::read_file;
using testing::ScopedUmask;
using testing::TempHome;
using testing::write_file;

// The layout is compared byte for byte with what a first load writes, so the two-space indent and
// the absence of a final newline matter. Arguments are pasted in without escaping, which lets a
// caller pass JSON escapes.
std::string key_file(const std::string& private_hex, const std::string& public_hex) {
  return "{\n  \"private\": \"" + private_hex + "\",\n  \"public\": \"" + public_hex + "\"\n}";
}

TEST(HostKey, MadeOnFirstUseThenRead) {
  TempHome home;
  // A umask of 0 takes no bits away, so the 0600 and 0700 below must come from the modes the code
  // itself sets.
  ScopedUmask umask(0);
  auto made = load_host_key(home.paths());
  ASSERT_TRUE(made.ok()) << made.error().message;
  auto path = home.file("keys/host.json");
  EXPECT_EQ(read_file(path), key_file(hex::encode(made->private_key), hex::encode(made->public_key)));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(home.file("keys")), 0700u);
  // The stored public key must be the one derived from the private key, not just any well-formed
  // value.
  EXPECT_EQ(noise::Keypair::from_private(made->private_key)->public_key, made->public_key);

  auto again = load_host_key(home.paths());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->private_key, made->private_key);
  EXPECT_EQ(again->public_key, made->public_key);
}

TEST(HostKey, StoredFormsThatRead) {
  TempHome home;
  ASSERT_TRUE(ensure_home_folders(home.paths()).ok());
  // 62 digits and "0b" give 64 hex digits, which is 32 bytes.
  std::string private_hex = std::string(62, 'a') + "0b";
  std::string public_hex = std::string(64, 'c');  // not the private key's: taken as stored
  std::string upper = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA0B";
  // Three texts must give the same pair: the usual layout, capitals with white space around the
  // public key, and a bare array with the private key first. The doubled backslash puts the escape
  // \n into the file, which becomes a newline only when the JSON is parsed.
  for (const auto& text : {key_file(private_hex, public_hex), key_file(upper, " " + public_hex + "\\n"),
                           "[\"" + private_hex + "\", \"" + public_hex + "\"]"}) {
    write_file(home.file("keys/host.json"), text);
    auto pair = load_host_key(home.paths());
    ASSERT_TRUE(pair.ok()) << text << ": " << pair.error().message;
    EXPECT_EQ(hex::encode(pair->private_key), private_hex);
    EXPECT_EQ(hex::encode(pair->public_key), public_hex);
  }
}

TEST(HostKey, BadFilesAreErrorsAndNeverReplaced) {
  TempHome home;
  ASSERT_TRUE(ensure_home_folders(home.paths()).ok());
  auto path = home.file("keys/host.json");
  std::string good = std::string(64, 'a');
  struct Case {
    std::string text;
    std::string error;
  };
  // 62 digits are only 31 bytes, while 64 times 'g' has the right length but no hex digits. Column
  // 17 is the closing brace of the text with one field. The byte 0xfe never occurs in UTF-8, so
  // that case fails before any JSON is parsed.
  const Case cases[] = {
      {"", path.string() + ": EOF while parsing a value at line 1 column 0"},
      {key_file(std::string(62, 'a'), good), path.string() + ": not a valid key"},
      {key_file(good, std::string(64, 'g')), path.string() + ": not a valid key"},
      {R"({"private": "aa"})", path.string() + ": missing field `public` at line 1 column 17"},
      {"\xfe", path.string() + ": stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_file(path, c.text);
    auto pair = load_host_key(home.paths());
    ASSERT_FALSE(pair.ok()) << c.text;
    EXPECT_EQ(pair.error().message, c.error);
    // The damaged text must survive the failed load, as it may be all that is left of the key.
    EXPECT_EQ(read_file(path), c.text);
  }
  // Now a folder stands where the file belongs. Its inner folder keeps it from being empty, so a
  // plain remove or a rename over it could not succeed unnoticed.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path / "inside");
  auto folder = load_host_key(home.paths());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, path.string() + ": Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
}

// Reading alone never makes a key, not even the folders for one; a stored
// key reads as it is, and a damaged one is the same error as for loading.
TEST(HostKey, ReadingOnlyNeverMakesAKey) {
  TempHome home;
  auto missing = read_host_key(home.paths());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "this computer has no key yet; start corvaneld first");
  // TempHome only names this folder and does not create it, so its existence would mean that
  // reading had made it.
  EXPECT_FALSE(std::filesystem::exists(home.paths().home));

  auto made = load_host_key(home.paths());
  ASSERT_TRUE(made.ok());
  auto read = read_host_key(home.paths());
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->public_key, made->public_key);
  EXPECT_EQ(read->private_key, made->private_key);

  auto path = home.file("keys/host.json");
  write_file(path, key_file(std::string(62, 'a'), std::string(64, 'a')));
  auto damaged = read_host_key(home.paths());
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().message, path.string() + ": not a valid key");
}

// A key file this user may not read is an error, never a reason for a new key.
TEST(HostKey, UnreadableFileIsAnErrorAndKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as another user";
  TempHome home;
  ASSERT_TRUE(ensure_home_folders(home.paths()).ok());
  auto path = home.file("keys/host.json");
  std::string stored = key_file(std::string(64, 'a'), std::string(64, 'b'));
  write_file(path, stored);
  // Mode 0711 lets another user pass through the folders, so the refusal comes from the file's own
  // 0600 and not from a folder on the way.
  for (const auto& folder : {home.root(), home.paths().home, home.file("keys")}) ::chmod(folder.c_str(), 0711);
  ::chmod(path.c_str(), 0600);
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first: once setuid has given up root, setgid would be refused.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // The child sends its outcome as text and leaves with _exit, so it never runs the destructor
    // of its copy of `home`, which would remove the folder under the parent.
    auto pair = load_host_key(home.paths());
    std::string text = pair.ok() ? "loaded" : pair.error().message;
    ::_exit(::write(answer[1], text.data(), text.size()) > 0 ? 0 : 1);
  }
  ::close(answer[1]);
  char text[512];
  // The parent has closed its own write end, so a child that dies without writing gives 0 here
  // instead of a wait without end.
  ssize_t got = ::read(answer[0], text, sizeof text);
  ::close(answer[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A failed read gives -1, which as a size would be huge, hence the fallback to 0.
  EXPECT_EQ(std::string(text, got > 0 ? static_cast<std::size_t>(got) : 0), path.string() + ": Permission denied");
  EXPECT_EQ(read_file(path), stored);
}

// Programs that start at the same moment on a home without a key must all
// end up with the one key on disk.
TEST(HostKey, RacingProgramsAgreeOnTheStoredKey) {
  // The outcome of a race depends on timing, so one round would prove little; each round starts
  // again with an empty home.
  for (int round = 0; round < 20; ++round) {
    TempHome home;
    // This pipe is a starting gate. Nothing is ever written to it; the children block in read()
    // until the last write end is closed, which releases them together.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<std::pair<pid_t, int>> children;
    for (int process = 0; process < 3; ++process) {
      int answer[2];
      ASSERT_EQ(::pipe(answer), 0);
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(start[1]);
        ::close(answer[0]);
        char go;
        // End of file, a result of 0, is the signal to go. It can only come because each child
        // closed its inherited write end first; an open copy would keep the gate shut.
        if (::read(start[0], &go, 1) != 0) ::_exit(2);
        auto pair = load_host_key(home.paths());
        if (!pair.ok()) ::_exit(1);
        std::string text = hex::encode(pair->public_key);
        ::_exit(::write(answer[1], text.data(), text.size()) == 64 ? 0 : 1);
      }
      ::close(answer[1]);
      children.emplace_back(child, answer[0]);
    }
    ::close(start[0]);
    ::close(start[1]);
    // Equal keys collapse into one entry, so a size of 1 means that all three children returned
    // the same key.
    std::set<std::string> seen;
    for (auto [child, answer] : children) {
      char text[64];
      ssize_t got = ::read(answer, text, sizeof text);
      ::close(answer);
      int status = 0;
      ::waitpid(child, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      ASSERT_EQ(got, 64);
      seen.insert(std::string(text, 64));
    }
    ASSERT_EQ(seen.size(), 1u) << "round " << round;
    // Agreement among the children is not enough: the key they hold must also be the one a later
    // start will read.
    auto stored = load_host_key(home.paths());
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(*seen.begin(), hex::encode(stored->public_key));
    // The folder holds one entry, host.json, so no temporary file of a losing program is left
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.file("keys")),
                            std::filesystem::directory_iterator()),
              1);
  }
}

}  // namespace
}  // namespace corvanel::daemon
