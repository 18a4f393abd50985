// The home files' records: what each reads, what each writes back, and the
// daemon's pretty files byte for byte.
#include <gtest/gtest.h>

#include "daemon/records/home.hpp"
#include "daemon/records/json.hpp"
#include "daemon/records/tests/support.hpp"

namespace corvanel::records {
namespace {

using testing::error_of;
using testing::golden;

// Reads each home record from literal text or a golden file, checks its fields, and writes it back
// with write_pretty or write_compact to compare the exact bytes. Failures go through error_of,
// which makes the wording and the column part of what is tested. Together the cases fix, record by
// record, which fields may be missing, which accept null and which are left out when written. A
// change to a field's default or order therefore shows up here as a changed string.
TEST(Config, MinimalFileReadsAndWritesBackThreeKeys) {
  // `comment` is no field of the record: it is skipped on reading and so is gone from the text
  // written below.
  auto config = read<Config>(R"({"relay":"wss://r","host_id":"h","host_token":"t","comment":"x"})");
  ASSERT_TRUE(config.ok()) << config.error().message;
  EXPECT_EQ(config->dial_token, std::nullopt);
  EXPECT_EQ(config->account_key, std::nullopt);
  EXPECT_EQ(config->team_id, std::nullopt);
  EXPECT_FALSE(config->direct);
  // Absent optional fields and a false `direct` are left out, not written as null or false.
  EXPECT_EQ(write_pretty(*config),
            "{\n  \"relay\": \"wss://r\",\n  \"host_id\": \"h\",\n  \"host_token\": \"t\"\n}");
}

TEST(Config, ShortPositionalFormReadsRelayHostIdAndToken) {
  // The array may stop after three elements because the remaining four fields can be absent.
  auto config = read<Config>(R"(["wss://r","h","t"])");
  ASSERT_TRUE(config.ok()) << config.error().message;
  EXPECT_EQ(config->relay, "wss://r");
  EXPECT_EQ(config->host_id, "h");
  EXPECT_EQ(config->host_token, "t");
  EXPECT_EQ(config->team_id, std::nullopt);
  // The text counts all seven fields although three would do. Column 15 is the closing bracket,
  // where the missing third element is noticed.
  EXPECT_EQ(error_of<Config>(R"(["wss://r","h"])"),
            "invalid length 2, expected struct Config with 7 elements at line 1 column 15");
}

TEST(Config, FullFileRoundTripsByteForByte) {
  std::string text = golden("config.json");
  auto config = read<Config>(text);
  ASSERT_TRUE(config.ok()) << config.error().message;
  // The token holds a quote, so the round trip below also covers escaping in the writer.
  EXPECT_EQ(config->host_token, "tok\"en");
  EXPECT_EQ(config->dial_token, "dial-1");
  EXPECT_TRUE(config->direct);
  // The writer ends with the closing brace and no newline, so the golden file must not end with a
  // newline either.
  EXPECT_EQ(write_pretty(*config), text);
}

TEST(Config, NullAndDirectRules) {
  // Null is accepted for the optional texts and means the same as leaving the key out. An explicit
  // false for `direct` equals its default, so none of the three keys returns in the output.
  auto config = read<Config>(
      R"({"relay":"r","host_id":"h","host_token":"t","dial_token":null,"team_id":null,"direct":false})");
  ASSERT_TRUE(config.ok()) << config.error().message;
  EXPECT_EQ(config->dial_token, std::nullopt);
  EXPECT_EQ(write_compact(*config), R"({"relay":"r","host_id":"h","host_token":"t"})");

  // `direct` may be missing but not null, unlike `dial_token`: a default covers an absent key, not
  // a null one. Column 57 is the last letter of null.
  EXPECT_EQ(error_of<Config>(R"({"relay":"r","host_id":"h","host_token":"t","direct":null})"),
            "invalid type: null, expected a boolean at line 1 column 57");
  EXPECT_EQ(error_of<Config>(R"({"relay":"r","host_token":"t"})"),
            "missing field `host_id` at line 1 column 30");
  EXPECT_EQ(error_of<Config>("[]"), "invalid length 0, expected struct Config with 7 elements at line 1 column 2");
  EXPECT_EQ(error_of<Config>("\"x\""), "invalid type: string \"x\", expected struct Config at line 1 column 3");
  // Nothing was consumed, hence column 0.
  EXPECT_EQ(error_of<Config>(""), "EOF while parsing a value at line 1 column 0");
}

TEST(Device, ListRoundTripsAndOmitsEndlessUntil) {
  std::string text = golden("devices.json");
  auto devices = read<std::vector<Device>>(text);
  ASSERT_TRUE(devices.ok()) << devices.error().message;
  ASSERT_EQ(devices->size(), 2u);
  // Zero stands for no end: the first device comes out with 0, and the pretty text must still
  // match the golden file.
  EXPECT_EQ((*devices)[0].until, 0u);
  EXPECT_EQ((*devices)[1].until, 1767225600u);
  EXPECT_EQ(write_pretty(*devices), text);

  // A written zero reads like a missing `until`, and the key disappears on writing, so this text
  // does not round trip byte for byte although the value does.
  auto zero = read<std::vector<Device>>(R"([{"name":"a","public":"AB","added":1,"until":0}])");
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ((*zero)[0].public_key, "AB");  // kept as written
  EXPECT_EQ(write_compact(*zero), R"([{"name":"a","public":"AB","added":1}])");

  EXPECT_EQ(write_pretty(std::vector<Device>{}), "[]");
  EXPECT_EQ(error_of<std::vector<Device>>(R"([{"name":"a","public":"k","added":1,"until":null}])"),
            "invalid type: null, expected u64 at line 1 column 48");
  // A container of the wrong kind is reported before its opening bracket is taken, so the column
  // is that of the byte before it, here 0. A wrong number is read first, which is why the next
  // case names column 2, its own digit.
  EXPECT_EQ(error_of<std::vector<Device>>(R"({})"), "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(error_of<std::vector<Device>>(R"([1])"), "invalid type: integer `1`, expected struct Device at line 1 column 2");
}

TEST(KeyFile, ReadsBothKeysAsText) {
  auto key = read<KeyFile>(R"({"private":" 0a0b","public":"CC"})");
  ASSERT_TRUE(key.ok());
  // The leading space survives: reading neither trims nor decodes the keys, and the upper case of
  // the public one stays too.
  EXPECT_EQ(key->private_key, " 0a0b");
  EXPECT_EQ(key->public_key, "CC");
  EXPECT_EQ(write_pretty(*key), "{\n  \"private\": \" 0a0b\",\n  \"public\": \"CC\"\n}");
  EXPECT_EQ(error_of<KeyFile>(R"({"private":"a"})"), "missing field `public` at line 1 column 15");
}

TEST(SavedRelays, RoundTripsWithNestedList) {
  std::string text = golden("relays.json");
  auto saved = read<SavedRelays>(text);
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(saved->relays.size(), 2u);
  EXPECT_EQ(write_pretty(*saved), text);
  // The empty `at` and the empty list are still written, the list as `[]` on one line even in
  // pretty output.
  SavedRelays empty{"wss://r", "h", "", {}};
  EXPECT_EQ(write_pretty(empty),
            "{\n  \"first\": \"wss://r\",\n  \"host_id\": \"h\",\n  \"at\": \"\",\n  \"relays\": []\n}");
  EXPECT_EQ(error_of<SavedRelays>(R"({"first":"a","host_id":"h","at":"","relays":"x"})"),
            "invalid type: string \"x\", expected a sequence at line 1 column 47");
  // The error text calls the record `Saved`, not by its C++ type name.
  EXPECT_EQ(error_of<SavedRelays>("5"), "invalid type: integer `5`, expected struct Saved at line 1 column 1");
}

TEST(Reg, OmitsEmptySubscriptionButAlwaysWritesDetailAndLang) {
  auto reg = read<Reg>(R"({"device":"d","token":"t","os":"ios"})");
  ASSERT_TRUE(reg.ok()) << reg.error().message;
  // `subscription` is left out while empty, yet `detail` and `lang` appear even at their defaults.
  EXPECT_EQ(write_compact(*reg), R"({"device":"d","token":"t","os":"ios","detail":false,"lang":""})");
  reg->subscription = "ab";
  reg->detail = true;
  // Once set, `subscription` comes first: the output follows the order of the record's fields, not
  // the order of assignment.
  EXPECT_EQ(write_pretty(std::vector<Reg>{*reg}),
            "[\n  {\n    \"subscription\": \"ab\",\n    \"device\": \"d\",\n    \"token\": \"t\",\n"
            "    \"os\": \"ios\",\n    \"detail\": true,\n    \"lang\": \"\"\n  }\n]");
  // The positional form may stop once only defaulted fields remain.
  auto positional = read<Reg>(R"(["s","d","t","android"])");
  // Four elements fill `subscription`, `device`, `token` and `os`; `detail` and `lang` keep their
  // defaults. The two-element array below fails because `token` has none.
  ASSERT_TRUE(positional.ok()) << positional.error().message;
  EXPECT_EQ(positional->os, "android");
  EXPECT_EQ(error_of<Reg>(R"(["s","d"])"), "invalid length 2, expected struct Reg with 6 elements at line 1 column 9");
}

TEST(Settings, AwakeModes) {
  // A mode is either a plain word or an object with the word as its only key and null as its
  // value. A missing key gives off, and the positional form takes the mode as its first element.
  struct {
    const char* text;
    Awake mode;
  } const good[] = {
      {R"({"awake":"plugged"})", Awake::plugged},
      {R"({})", Awake::off},
      {R"({"awake":{"working":null}})", Awake::working},
      {R"({"awake": { "off" : null } })", Awake::off},
      {R"(["working"])", Awake::working},
  };
  for (const auto& c : good) {
    auto s = read<Settings>(c.text);
    ASSERT_TRUE(s.ok()) << c.text << ": " << s.error().message;
    EXPECT_EQ(s->awake, c.mode) << c.text;
  }
  struct {
    const char* text;
    const char* error;
  } const bad[] = {
      {R"({"awake":"always"})",
       "unknown variant `always`, expected one of `off`, `working`, `plugged` at line 1 column 17"},
      {R"({"awake":"Working"})",
       "unknown variant `Working`, expected one of `off`, `working`, `plugged` at line 1 column 18"},
      {R"({"awake":5})", "expected value at line 1 column 10"},
      {R"({"awake":null})", "expected value at line 1 column 10"},
      {R"({"awake":{"working":1}})", "invalid type: integer `1`, expected unit at line 1 column 21"},
      {R"({"awake":{"working":null,"x":1}})", "expected value at line 1 column 24"},
      {R"({"awake":{}})", "expected value at line 1 column 11"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  // The words are case-sensitive. A number, null or an empty object in place of the mode gives
  // `expected value` instead of a type error, and so does a second key after the mode.
  for (const auto& c : bad) EXPECT_EQ(error_of<Settings>(c.text), c.error) << c.text;
  // The plain word is what gets written, whichever form was read.
  EXPECT_EQ(write_compact(Settings{Awake::working}), R"({"awake":"working"})");
  EXPECT_EQ(awake_mode_name(Awake::plugged), "plugged");
}

}  // namespace
}  // namespace corvanel::records
