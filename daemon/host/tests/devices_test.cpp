/*
 * Checks the device list kept in devices.json: its exact text, how damaged or unreadable lists are
 * reported, and the rules for adding, updating and allowing devices. A device is known by its key
 * in hex, and an until of 0 means it has no end. Adding reads the list, changes it and writes it
 * back, so the last two tests run many additions at once, from two processes and from two threads,
 * and then look for lost entries.
 */
#include "daemon/host/devices.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/hex.hpp"
#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using testing::mode_of;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// The low byte fills the key and the high byte goes first, so numbers up to 65535 give distinct
// keys. key_of(0xab) is one zero byte followed by 0xab in every other place.
Key key_of(int n) {
  Key key{};
  key.fill(static_cast<std::uint8_t>(n));
  key[0] = static_cast<std::uint8_t>(n >> 8);
  return key;
}

// Replacing a file by rename gives the path another inode, so an unchanged inode shows that
// nothing was written, even where a rewrite would have produced the same bytes. A path that cannot
// be examined gives 0.
ino_t inode_of(const std::filesystem::path& path) {
  struct stat info{};
  ::stat(path.c_str(), &info);
  return info.st_ino;
}

class Devices : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ensure_home_folders(home.paths()).ok()); }
  std::filesystem::path list() const { return home.file("devices.json"); }
  // For lists expected to load; tests of failing loads call load_devices themselves.
  std::vector<Device> loaded() const { return load_devices(home.paths()).value(); }
  TempHome home;
};

TEST_F(Devices, WrittenByteForByte) {
  ASSERT_TRUE(save_devices(home.paths(), {}).ok());
  EXPECT_EQ(read_file(list()), "[]");
  EXPECT_EQ(mode_of(list()), 0600u);
  // One device without an end and one with an end: the first must be written without an "until"
  // key.
  std::vector<Device> devices{{"phone", hex::encode(key_of(1)), 1700000000, 0},
                              {"tablet", hex::encode(key_of(2)), 1700000001, 1800000000}};
  ASSERT_TRUE(save_devices(home.paths(), devices).ok());
  EXPECT_EQ(read_file(list()), "[\n"
                               "  {\n"
                               "    \"name\": \"phone\",\n"
                               "    \"public\": \"" + hex::encode(key_of(1)) + "\",\n"
                               "    \"added\": 1700000000\n"
                               "  },\n"
                               "  {\n"
                               "    \"name\": \"tablet\",\n"
                               "    \"public\": \"" + hex::encode(key_of(2)) + "\",\n"
                               "    \"added\": 1700000001,\n"
                               "    \"until\": 1800000000\n"
                               "  }\n"
                               "]");
  EXPECT_EQ(loaded(), devices);
}

TEST_F(Devices, Loading) {
  struct Case {
    std::optional<std::string> text;  // none: no file
    bool ok;
    // True when the bytes were read but make no valid list, false when the file could not be read
    // at all.
    bool damaged;
    std::string error;
  };
  // No file counts as an empty list, but an empty file is damaged. An until of null is refused
  // instead of being read as no end; the 55 in its message is the column of the last letter of
  // null.
  const Case cases[] = {
      {std::nullopt, true, false, ""},
      {"[]", true, false, ""},
      {"", false, true, "devices.json: EOF while parsing a value at line 1 column 0"},
      {R"([{"name": "a", "public": "b", "added": 1, "until": null}])", false, true,
       "devices.json: invalid type: null, expected u64 at line 1 column 55"},
      {"[\"\xff\"]", false, true, "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    // Clears the previous row's file, which the row without a file depends on.
    std::filesystem::remove(list());
    if (c.text) write_file(list(), *c.text);
    auto devices = load_devices(home.paths());
    ASSERT_EQ(devices.ok(), c.ok) << c.text.value_or("<none>");
    if (c.ok) {
      EXPECT_TRUE(devices->empty());
    } else {
      EXPECT_EQ(devices.error().damaged, c.damaged);
      EXPECT_EQ(devices.error().message, c.error);
    }
  }
  std::filesystem::remove(list());
  // A folder in the list's place gives no content to judge, so the failure must not be called
  // damage.
  std::filesystem::create_directories(list());
  auto folder = load_devices(home.paths());
  ASSERT_FALSE(folder.ok());
  EXPECT_FALSE(folder.error().damaged);
  EXPECT_EQ(folder.error().message, list().string() + ": Is a directory");
}

TEST_F(Devices, AddingAKeyAgainMovesItToTheEndWithItsNewName) {
  // Key 1 is listed twice, once with an end. Adding it again has to remove both entries and append
  // a single new one.
  std::vector<Device> devices{{"old", hex::encode(key_of(1)), 1, 0},
                              {"other", hex::encode(key_of(2)), 2, 0},
                              {"older", hex::encode(key_of(1)), 3, 99}};
  ASSERT_TRUE(save_devices(home.paths(), devices).ok());
  std::uint64_t before = now_seconds();
  ASSERT_TRUE(add_device(home.paths(), "renamed", key_of(1)).ok());
  auto after = loaded();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].name, "other");
  EXPECT_EQ(after[1].name, "renamed");
  EXPECT_EQ(after[1].public_key, hex::encode(key_of(1)));
  EXPECT_GE(after[1].added, before);
  // The end of 99 on the replaced entry is not carried over: add_device lists for good.
  EXPECT_EQ(after[1].until, 0u);
}

TEST_F(Devices, DamagedListIsNeverOverwritten) {
  // Cut off after 9 characters, which is the column in the message below. Both ways of adding must
  // stop at the failed load, since writing a fresh list would lose whatever could still be
  // recovered from this one.
  write_file(list(), "[{\"name\":");
  EXPECT_FALSE(add_device(home.paths(), "phone", key_of(1)).ok());
  auto timed = add_timed_device(home.paths(), "phone", key_of(1), now_seconds() + 60);
  ASSERT_FALSE(timed.ok());
  EXPECT_EQ(timed.error().message, "devices.json: EOF while parsing a value at line 1 column 9");
  EXPECT_EQ(read_file(list()), "[{\"name\":");
}

TEST_F(Devices, TimedDevices) {
  std::string permanent = hex::encode(key_of(1));
  // The phone's end of 1000 is long past. Such an entry is still found and updated below, not
  // dropped or listed a second time.
  std::vector<Device> devices{{"laptop", permanent, 5, 0}, {"phone", hex::encode(key_of(2)), 6, 1000}};
  ASSERT_TRUE(save_devices(home.paths(), devices).ok());
  std::string bytes = read_file(list());
  ino_t inode = inode_of(list());

  // Listed for good, or listed with the same name and end: nothing is written.
  EXPECT_FALSE(add_timed_device(home.paths(), "other", key_of(1), 2000).value());
  EXPECT_FALSE(add_timed_device(home.paths(), "phone", key_of(2), 1000).value());
  EXPECT_EQ(read_file(list()), bytes);
  EXPECT_EQ(inode_of(list()), inode);

  // False again, although this call does write: the device was already listed, and only its name
  // and end change.
  EXPECT_FALSE(add_timed_device(home.paths(), "phone 2", key_of(2), 3000).value());
  EXPECT_TRUE(add_timed_device(home.paths(), "watch", key_of(3), 4000).value());
  auto after = loaded();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], devices[0]);
  // The added time of 6 and the place in the list survive the update.
  EXPECT_EQ(after[1], (Device{"phone 2", hex::encode(key_of(2)), 6, 3000}));
  EXPECT_EQ(after[2].name, "watch");
  EXPECT_EQ(after[2].until, 4000u);
}

TEST_F(Devices, Allowed) {
  std::uint64_t now = now_seconds();
  // Hex digits in upper case, which the lookup is expected not to match.
  std::string upper = hex::encode(key_of(0xab));
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Key 4 appears twice, ended first and then for good, so a lookup that stopped at the first
  // matching entry would give the wrong answer.
  std::vector<Device> devices{
      {"forever", hex::encode(key_of(1)), 1, 0},
      {"future", hex::encode(key_of(2)), 1, now + 3600},
      {"past", hex::encode(key_of(3)), 1, now - 1},
      {"upper", upper, 1, 0},
      {"expired first", hex::encode(key_of(4)), 1, now - 10},
      {"then forever", hex::encode(key_of(4)), 1, 0},
  };
  ASSERT_TRUE(save_devices(home.paths(), devices).ok());
  struct Case {
    int key;
    bool timed_entries_count;
    bool allowed;
  };
  // With the flag false only entries without an end count, so key 2 is refused despite its future
  // end and key 4 is allowed through its second entry. Key 9 is not listed at all.
  const Case cases[] = {
      {1, false, true},  {1, true, true},      {2, true, true},  {2, false, false}, {3, true, false},
      {0xab, true, false}, {4, false, true}, {9, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device_allowed(home.paths(), key_of(c.key), c.timed_entries_count), c.allowed)
        << c.key << " " << c.timed_entries_count;
  }
  write_file(list(), "[");
  // A list that cannot be parsed allows nobody, not even a key that was listed before.
  EXPECT_FALSE(device_allowed(home.paths(), key_of(1), true));
}

// Two programs adding devices at the same moment, over and over: the lock
// around each read-modify-write must keep every one of them.
TEST_F(Devices, TwoProcessesAddingAtOnceLoseNothing) {
  constexpr int kRounds = 100;
  // The pipe is a starting gate. Nothing is ever written to it; closing it is the signal.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int process = 0; process < 2; ++process) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(start[1]);
      char go;
      // A read returns 0 only once every copy of the write end is closed, including the parent's
      // and each child's own, which is why the child closes its copy first.
      if (::read(start[0], &go, 1) != 0) ::_exit(2);  // both start when the pipe closes
      for (int round = 0; round < kRounds; ++round) {
        // Process 0 adds 1 to 100 and process 1 adds 101 to 200, so no addition may replace
        // another.
        int n = process * kRounds + round + 1;
        // Leaves at once with _exit, so the child neither returns into the test runner nor runs
        // the fixture's destructor on the home it shares with the parent.
        if (!add_device(home.paths(), "device " + std::to_string(n), key_of(n)).ok()) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal fails here as well, not only one that reported an error.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Collected as a set, so an entry listed twice cannot make up for a lost one.
  std::set<std::string> keys;
  for (const auto& device : loaded()) keys.insert(device.public_key);
  EXPECT_EQ(keys.size(), 2u * kRounds);
  for (int n = 1; n <= 2 * kRounds; ++n) EXPECT_TRUE(keys.count(hex::encode(key_of(n)))) << n;
}

// The same inside one process: the daemon's pairing claims and account
// admissions run on different threads.
TEST_F(Devices, TwoThreadsAddingAtOnceLoseNothing) {
  constexpr int kRounds = 50;
  std::vector<std::thread> threads;
  // Counted by both threads and checked after the join.
  std::atomic<int> failures{0};
  for (int thread = 0; thread < 2; ++thread) {
    // The thread number is copied because the loop variable changes while the thread runs.
    threads.emplace_back([&, thread] {
      for (int round = 0; round < kRounds; ++round) {
        int n = thread * kRounds + round + 1;
        if (!add_timed_device(home.paths(), "device", key_of(n), now_seconds() + 60).ok()) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Every key is different, so two threads with 50 rounds each must leave 100 entries.
  EXPECT_EQ(loaded().size(), 2u * kRounds);
}

}  // namespace
}  // namespace corvanel::daemon
