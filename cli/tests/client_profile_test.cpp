// The client profile file: its exact text, its reader's refusals, and a
// write that never leaves the file half done or readable by others.
#include "cli/client_profile.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "cli/tests/tool_fixture.hpp"
#include "core/hex.hpp"

namespace corvanel::cli::testing {
namespace {

using daemon::testing::mode_of;

// Checks how a client profile is turned into text, stored and read back. The tests share one fixed
// profile whose two keys are filled with different bytes, so mixing them up would show in the text
// and after a read. Each test that touches the disk makes its own temporary home and depends on no
// other test's files. The write tests go through write_profile; the refusal test puts raw text in
// place and lets read_profile reject it.
ClientProfile sample() {
  ClientProfile profile{"wss://relay.example", "h-1", "dial me", {}, {}};
  profile.device_key.fill(0x0d);
  profile.host_key.fill(0xab);
  return profile;
}

TEST(ClientProfile, TextHasSortedMembersAndNoFinalNewline) {
  std::string device_hex;
  std::string host_hex;
  // 32 key bytes make 64 digits. Byte 0x0d has to appear as "0d", so a writer that drops leading
  // zeros fails here.
  for (int i = 0; i < 32; ++i) {
    device_hex += "0d";
    host_hex += "ab";
  }
  // The computer's name is not part of the profile; it comes in as the second argument and ends up
  // as hostName, sorted between hostKey and relay.
  EXPECT_EQ(profile_text(sample(), "box"),
            "{\n"
            "  \"deviceKey\": \"" + device_hex + "\",\n"
            "  \"dialToken\": \"dial me\",\n"
            "  \"hostId\": \"h-1\",\n"
            "  \"hostKey\": \"" + host_hex + "\",\n"
            "  \"hostName\": \"box\",\n"
            "  \"relay\": \"wss://relay.example\"\n"
            "}");
}

TEST(ClientProfile, WrittenWithModeSixHundredInNewFoldersAndReadBack) {
  TempHome home;
  // The test creates neither "deep" nor "er", so write_profile has to make the missing folders
  // itself.
  auto path = home.root() / "deep" / "er" / "client.json";
  ASSERT_TRUE(write_profile(path, sample(), "box").ok());
  EXPECT_EQ(mode_of(path), 0600u);
  auto read = read_profile(path);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->relay, "wss://relay.example");
  EXPECT_EQ(read->host_id, "h-1");
  EXPECT_EQ(read->dial_token, "dial me");
  EXPECT_EQ(read->device_key, sample().device_key);
  EXPECT_EQ(read->host_key, sample().host_key);
  // A file others could read is replaced by one they cannot.
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(write_profile(path, sample(), "box").ok());
  // A mode given when opening a file applies only if the file is created, so writing into the
  // existing 0644 file would still show 0644 here.
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(ClientProfile, AFailedWriteKeepsTheOldFileWhole) {
  TempHome home;
  std::filesystem::create_directories(home.root());
  auto path = home.root() / "client.json";
  ASSERT_TRUE(write_profile(path, sample(), "box").ok());
  std::string before = read_file(path);
  // Files may not grow past 16 bytes while the profile is written again.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Only the soft limit drops; the hard limit stays, so the old value can be put back without
  // privileges. With SIGXFSZ ignored, a write past 16 bytes fails with EFBIG instead of ending the
  // test process.
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // A different device key makes the new text differ from the old, so a write that did reach the
  // file could not pass for the old content.
  ClientProfile other = sample();
  other.device_key.fill(0x77);
  auto written = write_profile(path, other, "box");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  // Asserted only after the limit and the signal handler are back, because a failed ASSERT returns
  // at once and would leave both changed for later tests.
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, path.string() + ": File too large");
  EXPECT_EQ(read_file(path), before);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(home.root())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left beside it
}

TEST(ClientProfile, ReaderRefusals) {
  TempHome home;
  std::filesystem::create_directories(home.root());
  auto path = home.root() / "p.json";
  const std::string p = path.string();
  const std::string key(64, 'a');
  // The arguments are raw JSON values, quotes included, so a case can pass the number 7 as well as
  // a string.
  auto with = [&](const std::string& relay, const std::string& host, const std::string& token,
                  const std::string& device, const std::string& host_key) {
    return "{\"relay\":" + relay + ",\"hostId\":" + host + ",\"dialToken\":" + token + ",\"deviceKey\":" + device +
           ",\"hostKey\":" + host_key + "}";
  };
  const std::string k = "\"" + key + "\"";
  struct Case {
    std::string content;
    std::string error;
  };
  // A member of the wrong type counts as missing: hostId 7 gives "no hostId". A key must be 64 hex
  // digits, so both "zz" and 63 digits are refused, each under its own member name.
  const Case cases[] = {
      {"not json", p + ": expected ident at line 1 column 2"},
      {"[1]", p + ": no relay"},
      {R"({"relay":"wss://r","hostId":"h","deviceKey":")" + key + R"(","hostKey":")" + key + "\"}", p + ": no dialToken"},
      {with("\"wss://r\"", "7", "\"t\"", k, k), p + ": no hostId"},
      {with("\"wss://r\"", "\"h\"", "\"t\"", "\"zz\"", k), p + ": deviceKey is not a key"},
      {with("\"wss://r\"", "\"h\"", "\"t\"", k, "\"" + std::string(63, 'a') + "\""), p + ": hostKey is not a key"},
      {with("\"wss://r\"", "\"h/../x?y=1\"", "\"t\"", k, k), p + ": hostId is not a simple id"},
  };
  for (const auto& c : cases) {
    write_file(path, c.content);
    auto read = read_profile(path);
    ASSERT_FALSE(read.ok()) << c.content;
    EXPECT_EQ(read.error().message, c.error) << c.content;
  }
  auto missing = read_profile(home.root() / "none.json");
  ASSERT_FALSE(missing.ok());
  // Only the absent file gets the hint to pair first; the refusals above end with the plain
  // reason.
  EXPECT_EQ(missing.error().message,
            (home.root() / "none.json").string() + ": No such file or directory (pair first: `corvanel join <code>`)");
}

}  // namespace
}  // namespace corvanel::cli::testing
