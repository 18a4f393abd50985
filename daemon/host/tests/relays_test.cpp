/*
 * Saves the relay list to relays.json and loads it again, with the exact bytes and file mode
 * checked. Loading treats whatever it cannot use as no list and stays silent, whereas a failed
 * save reports one line on stderr and must leave no temporary file.
 */
#include "daemon/host/relays.hpp"

#include <gtest/gtest.h>

#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using testing::read_file;
using testing::TempHome;
using testing::write_file;

TEST(Relays, SavedByteForByteThroughTheCallback) {
  TempHome home;
  ASSERT_TRUE(ensure_home_folders(home.paths()).ok());
  SaveRelays save;
  {
    HomePaths copy = home.paths();
    // copy is gone before save is called, so a callback that kept a reference would read a dead
    // object.
    save = save_relays_callback(copy);
  }  // the callback keeps its own copy of the paths
  SavedRelays saved{"wss://relay.example", "0123456789abcdef", "wss://eu.relay.example",
                    {"wss://eu.relay.example", "wss://us.relay.example"}};
  save(saved);
  EXPECT_EQ(read_file(home.file("relays.json")),
            "{\n"
            "  \"first\": \"wss://relay.example\",\n"
            "  \"host_id\": \"0123456789abcdef\",\n"
            "  \"at\": \"wss://eu.relay.example\",\n"
            "  \"relays\": [\n"
            "    \"wss://eu.relay.example\",\n"
            "    \"wss://us.relay.example\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(testing::mode_of(home.file("relays.json")), 0600u);
  EXPECT_EQ(load_relays(home.paths()), saved);
}

TEST(Relays, AnythingUnreadableCountsAsNone) {
  TempHome home;
  ASSERT_TRUE(ensure_home_folders(home.paths()).ok());
  testing::CapturedStderr err;
  EXPECT_FALSE(load_relays(home.paths()));
  // The third text is valid JSON but lacks the other keys: a partial record is refused whole, not
  // filled with defaults.
  for (const char* text : {"", "[]", "{\"first\": \"x\"}", "\xff"}) {
    write_file(home.file("relays.json"), text);
    EXPECT_FALSE(load_relays(home.paths())) << text;
  }
  std::filesystem::remove(home.file("relays.json"));
  // A directory in place of the file makes the read itself fail, not just the parsing.
  std::filesystem::create_directories(home.file("relays.json"));
  EXPECT_FALSE(load_relays(home.paths()));
  EXPECT_EQ(err.text(), "");
}

TEST(Relays, FailedSaveIsOneLine) {
  TempHome home;
  ASSERT_TRUE(ensure_home_folders(home.paths()).ok());
  // The folder inside it keeps relays.json a non-empty directory, which no file can replace.
  std::filesystem::create_directories(home.file("relays.json/inside"));
  testing::CapturedStderr err;
  save_relays(home.paths(), SavedRelays{"wss://r", "h", "", {}});
  save_relays(home.paths(), SavedRelays{"wss://r", "h", "wss://r", {}});
  std::string line = "cannot write " + home.file("relays.json").string() + ": Is a directory\n";
  // Two failed saves give the same line twice: a repeated error is not held back.
  EXPECT_EQ(err.text(), line + line);
  // A temporary file left by each failed save would raise this count from 4 to 6.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.paths().home),
                          std::filesystem::directory_iterator()),
            4);  // keys, hooks, logs and the folder: no temporary files pile up
}

}  // namespace
}  // namespace corvanel::daemon
