// status.json as the daemon writes and reads it: the bytes, writes only on
// change, one log line per run of failures, older snapshots never written
// over newer ones, and what the restore keeps of a saved status.
#include "daemon/agents/status_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "base/tests/run_until_done.hpp"
#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using testing::CapturedStderr;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// Tells a replaced file from an untouched one: a new file moved over the old name has another
// inode, while rewriting in place would keep it. A missing file gives 0.
ino_t inode_of(const std::filesystem::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Waits until the saves made so far have reached the disk.
void settle(const MemoryFile& file) {
  // The context serves just this wait; it is run until the awaitable from settled() completes.
  boost::asio::io_context io;
  base::testing::run_until_done(io, file.settled());
}

class StatusFile : public ::testing::Test {
 protected:
  // A save does not create the folder, as the failure test below relies on, so it has to exist
  // first.
  void SetUp() override { std::filesystem::create_directories(home.paths().home); }
  std::filesystem::path path() const { return home.file("status.json"); }
  TempHome home;
};

TEST_F(StatusFile, GoldenBytes) {
  TermStatus prompt = blocked_status("permission", "Allow \"rm\"?");
  prompt.keys = PromptKeys{"1", "\x1b"};
  prompt.options = {"Yes", "No"};
  prompt.detail = "rm -rf build";  // never saved
  prompt.approval = "allow";       // never saved
  prompt.updated_at = 1767225600123;
  TermStatus idle;
  idle.updated_at = 5;

  // Entries are written in byte order of their keys, which puts "B2" before "a1" whatever the
  // order of insertion.
  SavedEntries entries;
  entries["a1"].status = saved_status(prompt);
  entries["a1"].reporter = "claude";
  entries["B2"].status = saved_status(idle);
  entries["B2"].codex_busy = true;
  // The false in the third place leaves no trace in the expected text, while the two children, the
  // failure and the session do.
  entries["c3"].opencode = records::SavedChildren{{"s1", "s2"}, false, "boom", "s0"};
  // Naming the key is enough to create an empty entry, which is still written, as "d4":{}.
  entries["d4"];

  MemoryFile file(path());
  file.save([&] { return SavedEntries{}; });
  settle(file);
  EXPECT_EQ(read_file(path()), R"({"v":1,"terms":{}})");
  // 18 is the length of the text itself, so no line feed follows it.
  EXPECT_EQ(read_file(path()).size(), 18u);
  // Owner may read and write, nobody else has access.
  EXPECT_EQ(testing::mode_of(path()), 0600u);

  file.save([&] { return entries; });
  settle(file);
  EXPECT_EQ(read_file(path()),
            R"({"v":1,"terms":{"B2":{"status":{"state":"idle","updatedAt":5},"codexBusy":true},)"
            R"("a1":{"status":{"state":"blocked","kind":"permission","msg":"Allow \"rm\"?","options":["Yes","No"],)"
            R"("keys":["1","\u001b"],"updatedAt":1767225600123},"reporter":"claude"},)"
            R"("c3":{"opencode":{"children":["s1","s2"],"failed":"boom","session":"s0"}},"d4":{}}})");
}

TEST_F(StatusFile, TheFileIsReplacedOnlyWhenItsTextChanges) {
  SavedEntries entries;
  entries["t"].reporter = "claude";
  MemoryFile file(path());
  file.save([&] { return entries; });
  settle(file);
  ino_t first = inode_of(path());
  // The same entries give the same text, so this save must leave the file, and with it the inode,
  // alone.
  file.save([&] { return entries; });
  settle(file);
  EXPECT_EQ(inode_of(path()), first);
  entries["t"].reporter = "opencode";
  file.save([&] { return entries; });
  settle(file);
  EXPECT_NE(inode_of(path()), first);

  // What the loader read counts as written.
  AgentMemory loaded = load_agent_memory(path());
  ino_t before = inode_of(path());
  // Handing over the loaded bytes makes the new object treat them as its last write. Without them
  // the first save after a restart would replace the file with the same text.
  MemoryFile reopened(path(), loaded.bytes);
  reopened.save([&] { return entries; });
  settle(reopened);
  EXPECT_EQ(inode_of(path()), before);
}

TEST_F(StatusFile, FailuresAreLoggedOncePerRun) {
  auto folder = home.file("gone");
  auto target = folder / "status.json";
  SavedEntries entries;
  MemoryFile file(target);
  CapturedStderr err;
  // The folder doesn't exist yet, so no write can succeed; the three saves form one run of
  // failures and share one line.
  for (int i = 0; i < 3; ++i) file.save([&] { return entries; });
  settle(file);
  std::string once = err.so_far();
  // rfind with position 0 matches at the start alone, so this tests the prefix. The system's
  // reason after it is left open.
  EXPECT_EQ(once.rfind("cannot write " + target.string() + ": ", 0), 0u) << once;
  EXPECT_EQ(std::count(once.begin(), once.end(), '\n'), 1);

  // A successful write ends the run of failures, so that the next failure is logged again.
  std::filesystem::create_directories(folder);
  file.save([&] { return entries; });  // the failed text is written again
  settle(file);
  EXPECT_EQ(read_file(target), R"({"v":1,"terms":{}})");
  std::filesystem::remove_all(folder);
  // The new entry changes the text. With the old text the save would be skipped as already written
  // and nothing would fail.
  entries["t"];
  file.save([&] { return entries; });
  settle(file);
  std::string logged = err.text();
  // One line for each of the two runs.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 2) << logged;
}

TEST_F(StatusFile, ALaterSnapshotIsNeverOverwrittenByAnEarlierOne) {
  // The first save takes a large snapshot and, while it turns it into text,
  // a second save takes a small, later one and writes it; the first must
  // then leave the file alone.
  MemoryFile file(path());
  SavedEntries earlier;
  // The size makes turning the snapshot into text slow enough for the second save to overtake it.
  for (int i = 0; i < 50000; ++i) earlier["term-" + std::to_string(i)].reporter = "claude";
  SavedEntries later;
  later["t"].reporter = "opencode";
  std::thread second;
  std::atomic<bool> second_done{false};
  // The callback starts the second save and returns without joining it, so the first save doesn't
  // depend on the second finishing while it is still taking its snapshot.
  file.save([&] {
    second = std::thread([&] {
      file.save([&] { return later; });
      second_done = true;
    });
    return earlier;
  });
  // This needs save() to have called the callback before returning; otherwise there would be no
  // thread to join yet.
  second.join();
  ASSERT_TRUE(second_done);
  settle(file);
  EXPECT_EQ(read_file(path()), agent_memory_text(later));
}

TEST_F(StatusFile, LoadingReportsWhatItCannotUse) {
  struct Case {
    // No value means that no file exists, which loads as empty and logs nothing.
    std::optional<std::string> content;
    std::string logged;  // after the path
    std::size_t entries;
    bool remembered = true;  // the bytes count as written
    bool set_aside = false;  // moved to status.json.damaged
  };
  const std::string aside = path().string() + ".damaged";
  // Another version is moved aside and its bytes are forgotten. An unknown state stays under its
  // name with its bytes remembered, while text that isn't UTF-8 is not remembered. Column 47 is
  // the closing quote of "asleep": the text up to "state": takes 39 characters and the quoted word
  // 8 more.
  const Case cases[] = {
      {std::nullopt, "", 0},
      {R"({"v":1,"terms":{"t":{"reporter":"claude"}}})", "", 1},
      {R"({"v":2,"terms":{"t":{"reporter":"claude"}}})",
       ": version 2 is not one this corvaneld reads; statuses start over (kept as " + aside + ")\n", 0, false, true},
      {R"({"v":0,"terms":{}})", ": version 0 is not one this corvaneld reads; statuses start over (kept as " + aside + ")\n",
       0, false, true},
      {R"({"v":1,"terms":{"t":{"status":{"state":"asleep"}}}})",
       ": unknown variant `asleep`, expected one of `idle`, `working`, `blocked`, `done`, `error` at line 1 column 47; "
       "statuses start over\n",
       0},
      {"{\"v\":1,\"terms\":{\"t\":{\"reporter\":\"\xff\"}}}", ": stream did not contain valid UTF-8; statuses start over\n", 0, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path());
    if (c.content) write_file(path(), *c.content);
    CapturedStderr err;
    AgentMemory memory = load_agent_memory(path());
    std::string logged = err.text();
    EXPECT_EQ(logged, c.logged.empty() ? "" : path().string() + c.logged) << logged;
    EXPECT_EQ(memory.terms.size(), c.entries);
    // For the case without a file both sides are empty, so `remembered` makes no difference there.
    EXPECT_EQ(memory.bytes, c.remembered ? c.content : std::nullopt);
    EXPECT_EQ(std::filesystem::exists(aside), c.set_aside) << logged;
    if (c.set_aside) {
      EXPECT_FALSE(std::filesystem::exists(path()));
      EXPECT_EQ(read_file(aside), *c.content);
    }
    // A copy left here would make the next case look as if it had been set aside.
    std::filesystem::remove(aside);
  }
}

TEST_F(StatusFile, AnotherVersionThatCannotBeSetAsideStaysInPlace) {
  // A directory with something in it holds the name, and a file can't be renamed over a directory.
  std::filesystem::create_directories(home.file("status.json.damaged") / "in-the-way");
  std::string content = R"({"v":3,"terms":{}})";
  write_file(path(), content);
  CapturedStderr err;
  AgentMemory memory = load_agent_memory(path());
  // The message lacks the "(kept as ...)" part, since no copy was made.
  EXPECT_EQ(err.text(), path().string() + ": version 3 is not one this corvaneld reads; statuses start over\n");
  EXPECT_EQ(read_file(path()), content);
  // Unlike after a successful move, the bytes are remembered, because the file still holds them.
  EXPECT_EQ(memory.bytes, content);
  EXPECT_TRUE(memory.terms.empty());
}

TEST(SavedStatus, TheRestoreKeepsOnlyKnownKindsAndKeyPairs) {
  struct Case {
    std::optional<std::string> kind;
    std::optional<std::array<std::string, 2>> keys;
    std::optional<std::string> kept_kind;
    std::optional<PromptKeys> kept_keys;
  };
  using Pair = std::array<std::string, 2>;
  // Kinds are compared exactly, so "Question" is dropped. A key pair stays when it is "1", return
  // or "y" followed by escape; "n" or the reversed order loses the keys but not the kind.
  const Case cases[] = {
      {"question", std::nullopt, "question", std::nullopt},
      {"permission", Pair{"1", "\x1b"}, "permission", PromptKeys{"1", "\x1b"}},
      {"permission", Pair{"\r", "\x1b"}, "permission", PromptKeys{"\r", "\x1b"}},
      {"permission", Pair{"y", "\x1b"}, "permission", PromptKeys{"y", "\x1b"}},
      {"permission", Pair{"n", "\x1b"}, "permission", std::nullopt},
      {"permission", Pair{"\x1b", "1"}, "permission", std::nullopt},
      {"plan", std::nullopt, std::nullopt, std::nullopt},
      {"Question", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    records::SavedStatus saved{records::AgentState::blocked, c.kind, "m", {"x"}, c.keys, 42};
    TermStatus status = restore_saved_status(saved);
    EXPECT_EQ(status.kind, c.kept_kind);
    EXPECT_EQ(status.keys, c.kept_keys);
    // Dropping a kind or a key pair leaves the message, the options and the time as they were
    // saved.
    EXPECT_EQ(status.msg, "m");
    EXPECT_EQ(status.options, std::vector<std::string>{"x"});
    EXPECT_EQ(status.updated_at, 42u);
    // Approval isn't part of the saved record, so a restored status starts without one.
    EXPECT_EQ(status.approval, std::nullopt);
    EXPECT_FALSE(status.approval_sent);
  }
}

}  // namespace
}  // namespace corvanel::daemon
