// What the corvaneld binary checks as it starts: a configuration that does
// not hold together stops it with its reason, and a damaged device list is
// set aside so the daemon still runs.
#include <gtest/gtest.h>

#include "tests/support/daemon_process.hpp"

namespace corvanel::daemon {
namespace {

using testing::DaemonHome;
using testing::file_contains;
using testing::read_file;
using testing::write_file;

// The tests wait for this text in daemon.err, then use its length plus 64 hex digits of key to
// find where the rest of the line begins.
const std::string kRunning = "corvaneld running; public key ";
// 64 hex digits stand for the 32 bytes of a key, so this one is well formed. The cases below spoil
// it by length (63) or by a digit outside hex ('g').
const std::string kKey(64, 'a');

// Each case gets its own home, so a pid file or log from one configuration cannot satisfy the
// checks of the next.
TEST(DaemonStart, AConfigurationThatDoesNotHoldTogetherStopsTheStart) {
  struct Case {
    std::string config;
    // Without the path: "" for a configuration that starts.
    std::string err;
  };
  // Ends with a comma, so every case has to add at least one more field and the closing brace.
  const std::string relay = R"("relay":"ws://127.0.0.1:9","host_id":"h",)";
  // The first two cases show that a "team." token and team fields must come together: either one
  // without the other is a mismatch. The next ones have both but with an empty id, a missing or
  // short key, or a dial_token that a team setup may not carry.
  const Case cases[] = {
      {"{" + relay + R"("host_token":"team.x"})", "team configuration and host token do not match"},
      {"{" + relay + R"("host_token":"t","team_id":"t1","account_key":")" + kKey + R"("})",
       "team configuration and host token do not match"},
      {"{" + relay + R"("host_token":"team.x","team_id":"","account_key":")" + kKey + R"("})",
       "invalid team configuration"},
      {"{" + relay + R"("host_token":"team.x","team_id":"t1"})", "invalid team configuration"},
      {"{" + relay + R"("host_token":"team.x","team_id":"t1","account_key":")" + std::string(63, 'a') + R"("})",
       "invalid team configuration"},
      {"{" + relay + R"("host_token":"team.x","team_id":"t1","account_key":")" + kKey +
           R"(","dial_token":"d"})",
       "invalid team configuration"},
      {"{" + relay + R"("host_token":"t","account_key":")" + std::string(64, 'g') + R"("})",
       "{config}: account_key is not a key"},
      {"{" + relay + R"("host_token":"t","account_key":"")" + R"(})", "{config}: account_key is not a key"},
      // The forms that hold together start.
      {"{" + relay + R"("host_token":"team.x","team_id":"t1","account_key":")" + kKey + R"("})", ""},
      {"{" + relay + R"("host_token":"t","account_key":")" + kKey + R"(","dial_token":"d"})", ""},
      {"{" + relay + R"("host_token":"t"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    DaemonHome home;
    std::filesystem::create_directories(home.home());
    write_file(home.file("config.json"), c.config);
    if (c.err.empty()) {
      auto daemon = home.start("daemon", {"run"});
      ASSERT_TRUE(file_contains(home.output("daemon.err"), kRunning));
      // With a relay configured the start line has no local-only note.
      std::string err = read_file(home.output("daemon.err"));
      // A start line without a note leaves "\n" right after the key: find gives 0 and substr(0, 1)
      // is "\n". Any note before the line's end would make the piece longer and fail the
      // comparison.
      const std::string after_key = err.substr(err.find(kRunning) + kRunning.size() + 64);
      EXPECT_EQ(after_key.substr(0, after_key.find('\n') + 1), "\n");
      daemon->signal(SIGTERM);
      EXPECT_EQ(daemon->wait(), 0) << read_file(home.output("daemon.err"));
      continue;
    }
    std::string expected = c.err;
    // rfind at position 0 is a prefix test, and 8 is the length of "{config}". The real path is
    // known only once this case's home exists.
    if (expected.rfind("{config}", 0) == 0) expected.replace(0, 8, home.file("config.json").string());
    auto refused = home.run("daemon", {"run"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    // The whole of stderr is compared, so a refused start may print its reason and nothing else.
    EXPECT_EQ(refused.err, "corvaneld: " + expected + "\n");
    EXPECT_FALSE(std::filesystem::exists(home.file("corvaneld.pid")));
  }
}

TEST(DaemonStart, ADamagedDeviceListIsSetAside) {
  struct Case {
    std::string content;
    std::string error;
  };
  // Three kinds of damage: valid JSON of the wrong shape, JSON cut off after its 17th character
  // (hence column 17), and bytes that cannot occur in UTF-8. The last is reported without the file
  // name in front of the error.
  const Case cases[] = {
      {R"({"name":"phone"})", "devices.json: invalid type: map, expected a sequence at line 1 column 0"},
      {"[{\"name\":\"phone\",", "devices.json: EOF while parsing a value at line 1 column 17"},
      {"[\"\xff\xfe\"]", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    DaemonHome home;
    std::filesystem::create_directories(home.home());
    write_file(home.file("devices.json"), c.content);
    auto daemon = home.start("daemon", {"run"});
    ASSERT_TRUE(file_contains(home.output("daemon.err"), kRunning));
    std::string devices = home.file("devices.json").string();
    std::string err = read_file(home.output("daemon.err"));
    // Everything before the running line is compared, so the damage notice must be complete, and
    // alone, by the time the daemon says it runs.
    EXPECT_EQ(err.substr(0, err.find(kRunning)),
              devices + " is damaged: " + c.error + "; phones that were paired here have to pair again (kept as " +
                  devices + ".damaged)\n");
    EXPECT_FALSE(std::filesystem::exists(devices));
    // The set-aside copy keeps the damaged bytes unchanged, so the user can still recover
    // something from it.
    EXPECT_EQ(read_file(devices + ".damaged"), c.content);
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(), 0);
  }
}

// The counterpart of the test above: only content that was read and found wrong may be moved away.
// A path that cannot be read as a file is left alone, and the daemon still starts.
TEST(DaemonStart, AnUnreadableOrSoundDeviceListStaysWhereItIs) {
  const std::string listed =
      R"([{"name":"phone","public":")" + kKey + R"(","added":1}])";
  for (bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "a folder in its place" : "a sound list");
    DaemonHome home;
    std::filesystem::create_directories(home.home());
    if (folder) {
      std::filesystem::create_directories(home.file("devices.json"));
    } else {
      write_file(home.file("devices.json"), listed);
    }
    auto daemon = home.start("daemon", {"run"});
    ASSERT_TRUE(file_contains(home.output("daemon.err"), kRunning));
    EXPECT_EQ(read_file(home.output("daemon.err")).find("damaged"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home.file("devices.json.damaged")));
    // Holds for both rounds: the folder is still a folder, and the sound list is still not one.
    EXPECT_EQ(std::filesystem::is_directory(home.file("devices.json")), folder);
    if (!folder) {
      // Starting must not rewrite a sound list, not even with the same entries in another format.
      EXPECT_EQ(read_file(home.file("devices.json")), listed);
    }
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(), 0);
  }
}

}  // namespace
}  // namespace corvanel::daemon
