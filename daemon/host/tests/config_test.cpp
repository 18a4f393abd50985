/*
 * Checks how the configuration is saved to and loaded from config.json in a temporary home. Saving
 * is compared byte for byte and by file mode, then loaded again to show that nothing is lost.
 * Loading is fed damaged and partial texts and must answer with the exact message a user would
 * see. The tests also keep two answers of load_config_if_present apart: an absent file is a
 * success without a value, while a file that exists but cannot be read or parsed is an error.
 */
#include "daemon/host/config.hpp"

#include <gtest/gtest.h>

#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using testing::mode_of;
using testing::read_file;
using testing::ScopedUmask;
using testing::TempHome;
using testing::write_file;

TEST(Config, WrittenByteForByte) {
  TempHome home;
  // With no umask in the way, the modes checked below are the ones the code asked for and not ones
  // the environment narrowed.
  ScopedUmask umask(0);
  Config full{"wss://relay.example/", "0123456789abcdef", "token", "dial", std::string(64, 'a'), "team-7", true};
  ASSERT_TRUE(save_config(home.paths(), full).ok());
  EXPECT_EQ(read_file(home.file("config.json")),
            "{\n"
            "  \"relay\": \"wss://relay.example/\",\n"
            "  \"host_id\": \"0123456789abcdef\",\n"
            "  \"host_token\": \"token\",\n"
            "  \"dial_token\": \"dial\",\n"
            "  \"account_key\": \"" +
                std::string(64, 'a') +
                "\",\n"
                "  \"team_id\": \"team-7\",\n"
                "  \"direct\": true\n"
                "}");
  EXPECT_EQ(mode_of(home.file("config.json")), 0600u);
  // Nothing created the home beforehand, so saving has to make the folder itself, closed to other
  // users.
  EXPECT_EQ(mode_of(home.paths().home), 0700u);
  EXPECT_EQ(load_config(home.paths()).value(), full);

  // Unset optional values and a false direct leave their keys out altogether instead of writing
  // null or false. The shorter text also has to replace the longer one completely.
  Config minimal{"ws://127.0.0.1:9", "h", "t", std::nullopt, std::nullopt, std::nullopt, false};
  ASSERT_TRUE(save_config(home.paths(), minimal).ok());
  EXPECT_EQ(read_file(home.file("config.json")),
            "{\n  \"relay\": \"ws://127.0.0.1:9\",\n  \"host_id\": \"h\",\n  \"host_token\": \"t\"\n}");
}

TEST(Config, Reading) {
  TempHome home;
  ASSERT_TRUE(ensure_home_folders(home.paths()).ok());
  auto path = home.file("config.json").string();
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // A list is read by field position, and an unknown key is ignored. Error columns count from 1:
  // the object without host_token is 36 characters long, so the error points at its closing brace.
  // Bytes that are not UTF-8 are reported as an unreadable file, not as a parse error.
  const Case cases[] = {
      {R"(["wss://r", "h", "t", null, null, null, false])", ""},
      {R"({"relay": "wss://r", "host_id": "h", "host_token": "t", "comment": [1]})", ""},
      {"", path + ": EOF while parsing a value at line 1 column 0"},
      {R"({"relay": "wss://r", "host_id": "h"})", path + ": missing field `host_token` at line 1 column 36"},
      {"caf\xe9", "cannot read " + path + " (stream did not contain valid UTF-8); run `corvaneld init` first"},
  };
  for (const auto& c : cases) {
    write_file(home.file("config.json"), c.text);
    auto config = load_config(home.paths());
    if (c.error.empty()) {
      ASSERT_TRUE(config.ok()) << c.text << ": " << config.error().message;
      EXPECT_EQ(config->relay, "wss://r");
      EXPECT_EQ(config->host_token, "t");
      // The second row has no direct key, so this also shows that a missing one reads as false.
      EXPECT_FALSE(config->direct);
    } else {
      ASSERT_FALSE(config.ok()) << c.text;
      EXPECT_EQ(config.error().message, c.error);
    }
  }
}

TEST(Config, OnlyAMissingFileMeansNotConfigured) {
  TempHome home;
  auto path = home.file("config.json").string();
  auto missing = load_config(home.paths());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "cannot read " + path + " (No such file or directory); run `corvaneld init` first");
  // The same missing file that is an error for load_config is a success with no value here.
  auto absent = load_config_if_present(home.paths());
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());

  // Something is there but cannot be read as a file. Treating that as not configured would hide
  // the trouble.
  std::filesystem::create_directories(home.file("config.json"));
  auto folder = load_config_if_present(home.paths());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, "cannot read " + path + " (Is a directory); run `corvaneld init` first");

  std::filesystem::remove(home.file("config.json"));
  write_file(home.file("config.json"), "{}");
  auto damaged = load_config_if_present(home.paths());
  ASSERT_FALSE(damaged.ok());
  // All required fields are missing, and relay is the one named. Column 2 is the closing brace of
  // "{}".
  EXPECT_EQ(damaged.error().message, path + ": missing field `relay` at line 1 column 2");
}

TEST(Config, HomeThatIsAFileFails) {
  TempHome home;
  // The home path itself is a file, so the folder cannot be created and the save must fail without
  // replacing it.
  write_file(home.paths().home, "not a folder");
  ASSERT_FALSE(save_config(home.paths(), Config{"r", "h", "t", {}, {}, {}, false}).ok());
  EXPECT_EQ(read_file(home.paths().home), "not a folder");
  // The system answers "Not a directory" here and not "No such file", so this does not count as an
  // absent configuration.
  auto present = load_config_if_present(home.paths());
  ASSERT_FALSE(present.ok());
  EXPECT_EQ(present.error().message, "cannot read " + home.file("config.json").string() +
                                         " (Not a directory); run `corvaneld init` first");
}

}  // namespace
}  // namespace corvanel::daemon
