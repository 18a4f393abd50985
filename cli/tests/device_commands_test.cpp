// device add | list | remove and keygen on a temporary home, through the
// real program.
#include <gtest/gtest.h>
#include <pwd.h>

#include <atomic>
#include <thread>

#include "cli/tests/tool_fixture.hpp"
#include "core/hex.hpp"
#include "core/noise.hpp"
#include "daemon/host/file_lock.hpp"

namespace corvanel::cli::testing {
namespace {

// Runs the device and keygen commands on temporary homes and checks their output, exit status and
// the files they leave. Every test starts with its own home, but the runs inside one test build on
// each other, so their order matters. The lock test runs the tool on a second thread while the
// test itself holds the lock. The last test builds its own process plan, because it needs another
// user and an almost empty environment.
const std::string kKeyA = std::string(63, 'a') + "1";
const std::string kKeyB = std::string(64, 'b');

TEST(DeviceCommands, BadKeysNeverTouchTheList) {
  TempHome home;
  // One digit short, the right length with a letter that is not hex, and nothing at all.
  for (const std::string& key : {std::string(63, 'a'), std::string(63, 'a') + "g", std::string("")}) {
    auto run = run_tool(home, {"device", "add", "phone", key});
    EXPECT_EQ(run.status, 1) << key;
    EXPECT_EQ(run.err, "corvanel: a public key is 64 hex characters\n");
    // A malformed key is an error for remove as well, unlike a well-formed key that is simply not
    // in the list, which ends with status 0.
    auto removed = run_tool(home, {"device", "remove", key});
    EXPECT_EQ(removed.status, 1);
  }
  EXPECT_FALSE(std::filesystem::exists(home.file("devices.json")));
}

TEST(DeviceCommands, AddListReplaceAndRemove) {
  TempHome home;
  // The blanks and the newline around the key are dropped: the list below shows the bare 64
  // digits.
  EXPECT_EQ(run_tool(home, {"device", "add", "phone", "  " + kKeyA + "\n"}).out, "added phone\n");
  EXPECT_EQ(run_tool(home, {"device", "add", "laptop", kKeyB}).out, "added laptop\n");
  // The same key again: the old entry goes, the new one is last.
  EXPECT_EQ(run_tool(home, {"device", "add", "new phone", kKeyA}).out, "added new phone\n");
  EXPECT_EQ(run_tool(home, {"device", "list"}).out, kKeyB + "  laptop\n" + kKeyA + "  new phone\n");

  // Keys match whatever the case of their digits: the list holds kKeyB in lower case and the
  // upper-case form removes it. The cast to unsigned char is needed because toupper is undefined
  // for negative values.
  std::string upper = kKeyB;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto removed = run_tool(home, {"device", "remove", upper});
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.out, "removed\n");
  // Removing a key that is already gone is no error; only the text differs.
  auto again = run_tool(home, {"device", "remove", kKeyB});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "no such device\n");
  EXPECT_EQ(run_tool(home, {"device", "list"}).out, kKeyA + "  new phone\n");
}

TEST(DeviceCommands, AccountAdmittedDevicesAreMarked) {
  TempHome home;
  std::filesystem::create_directories(home.paths().home);
  // The mark depends on the "until" member: tablet has one, far in the future, and gets the note,
  // while desk has none and is listed plainly.
  write_file(home.file("devices.json"), R"([{"name":"tablet","public":")" + kKeyA +
                                           R"(","added":1,"until":99999999999},{"name":"desk","public":")" + kKeyB +
                                           R"(","added":2}])");
  EXPECT_EQ(run_tool(home, {"device", "list"}).out,
            kKeyA + "  tablet  (signed in to your account)\n" + kKeyB + "  desk\n");
}

TEST(DeviceCommands, ADamagedListIsAnError) {
  TempHome home;
  std::filesystem::create_directories(home.paths().home);
  write_file(home.file("devices.json"), "[{");
  auto run = run_tool(home, {"device", "list"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("corvanel: devices.json: ")) << run.err;
  // The damaged text must survive the failed command, so that nothing in it is lost to an empty
  // list written over it.
  EXPECT_EQ(read_file(home.file("devices.json")), "[{");
}

// A change waits for the lock the daemon takes around its own changes.
TEST(DeviceCommands, AddAndRemoveWaitForTheDeviceFilesLock) {
  for (std::vector<std::string> args : {std::vector<std::string>{"device", "add", "phone", kKeyA},
                                        {"device", "remove", kKeyA}}) {
    TempHome home;
    std::filesystem::create_directories(home.paths().home);
    auto lock = daemon::lock_device_files(home.paths());
    ASSERT_TRUE(lock.ok());
    // Atomic because the worker thread sets it while the test thread reads it.
    std::atomic<bool> finished = false;
    std::thread change([&] {
      run_tool(home, args);
      finished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The 400 ms give the tool time to start and reach the lock. This is an EXPECT because an
    // ASSERT would return with the thread still joinable, and destroying such a thread ends the
    // whole program.
    EXPECT_FALSE(finished) << args[1];
    { auto released = std::move(*lock); }
    // The block above moves the lock out of its result and lets it go at the closing brace.
    // Joining before that would hang, as the tool would wait for a lock this thread still holds.
    change.join();
    EXPECT_TRUE(finished);
  }
}

TEST(Keygen, WritesAKeyOnceAndNeverOverwritesIt) {
  TempHome home;
  // The folder is made first because keygen does not create it, as the next test shows for the
  // default path.
  std::filesystem::create_directories(home.root() / "keys");
  std::string path = (home.root() / "keys" / "phone.key").string();
  auto first = run_tool(home, {"keygen", path});
  ASSERT_EQ(first.status, 0) << first.err;
  std::string content = read_file(path);
  // 64 hex digits and a newline.
  ASSERT_EQ(content.size(), 65u);
  EXPECT_EQ(content.back(), '\n');
  // The file holds only the private key. Deriving the public key from it again proves that the
  // printed key belongs to the stored one.
  auto pair = noise::Keypair::from_private(*hex::decode_key(content));
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(first.out, "wrote " + path + "\npublic key: " + hex::encode(pair->public_key) + "\n");
  EXPECT_EQ(daemon::testing::mode_of(path), 0600u);

  auto second = run_tool(home, {"keygen", path});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "corvanel: " + path + ": File exists (it is never overwritten)\n");
  // The refusal has to leave the first key byte for byte, since devices may already be admitted
  // under it.
  EXPECT_EQ(read_file(path), content);
}

TEST(Keygen, DefaultsToTheHomeFolderWhichMustExist) {
  TempHome home;
  std::string path = home.paths().home.string() + "/device.key";
  auto missing = run_tool(home, {"keygen"});
  EXPECT_EQ(missing.status, 1);
  // The words in brackets follow every failure to create the file, so they appear here too
  // although nothing exists yet.
  EXPECT_EQ(missing.err, "corvanel: " + path + ": No such file or directory (it is never overwritten)\n");
  std::filesystem::create_directories(home.paths().home);
  auto made = run_tool(home, {"keygen"});
  EXPECT_EQ(made.status, 0) << made.err;
  // Only the first line can be foretold; the public key after it is new on each run.
  EXPECT_TRUE(made.out.starts_with("wrote " + path + "\n"));
}

// Without HOME (and CORVANEL_HOME) the home folder is the user database's:
// here that of the user nobody, whose home does not exist.
TEST(Keygen, WithoutHomeTheUserDatabaseGivesTheHomeFolder) {
  // Only root may switch to another user id with setpriv, so an ordinary test run skips this.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const passwd* nobody = ::getpwuid(65534);
  ASSERT_NE(nobody, nullptr);
  // Copied into a string at once, because getpwuid returns storage that a later call may
  // overwrite.
  std::string path = std::string(nobody->pw_dir) + "/.corvanel/device.key";
  base::ProcessSpec plan;
  plan.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", CORVANEL_TOOL, "keygen"};
  // Replace hands the child only the PATH given below. Inherited variables would bring HOME back
  // and the user database would not be asked.
  plan.env_mode = base::ProcessSpec::Replace;
  plan.env = {{"PATH", "/usr/bin:/bin"}};
  plan.time_limit = std::chrono::seconds(60);
  auto run = base::run_process_blocking(plan);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->exit_code, 1);
  EXPECT_EQ(run->stderr_bytes, "corvanel: " + path + ": No such file or directory (it is never overwritten)\n");
}

}  // namespace
}  // namespace corvanel::cli::testing
