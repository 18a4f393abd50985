/*
 * Checks the paged list of past conversations by writing small Claude and Codex records into a
 * temporary folder and reading the list back through conversation_history(). The helpers give each
 * record a chosen modification time, which decides its place: newest first, then by agent, then by
 * id. A page holds up to 40 entries, and its "next" value is passed back as the cursor to get the
 * entries after it.
 */
#include "daemon/history/past_conversations.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include "base/tests/run_until_done.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanel::history {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace asio = boost::asio;


class PastConversations : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so temp must come before root, and root
  // before paths and work, which are derived from it.
  corvanel::testing::TempFolder temp{"past-conversations"};
  fs::path root = temp.path();
  daemon::AgentDataPaths paths{root / "codex", root / "claude", root / "none.db"};
  fs::path work = root / "work";

  void SetUp() override { fs::create_directories(work); }

  // Sets the modification time to ms since the Unix epoch. The file clock may count from another
  // epoch, so the distance from now is measured on the system clock and applied to the file clock.
  // For 5'000'000 that distance is negative and lands on 01:23:20 UTC on 1 January 1970.
  static void set_time(const fs::path& file, std::uint64_t ms) {
    auto since = std::chrono::milliseconds(ms) - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::system_clock::now().time_since_epoch());
    fs::last_write_time(file, fs::file_time_type::clock::now() + since);
  }

  // The conversation's id is only in the file name, and the timestamp inside the record does not
  // decide the listed time. set_time() must come last, because writing the file moves its
  // modification time to now.
  void claude(const std::string& project, const std::string& id, std::uint64_t ms, const std::string& cwd,
              const std::string& text = "Fix the bug") {
    fs::path file = paths.claude / "projects" / project / (id + ".jsonl");
    fs::create_directories(file.parent_path());
    json::object line{{"type", "user"}, {"uuid", "u1"}, {"timestamp", "2025-03-04T05:06:07.000Z"}, {"cwd", cwd},
                      {"message", json::object{{"content", text}}}};
    std::ofstream(file) << json::serialize(line) << "\n";
    set_time(file, ms);
  }

  // Writes two lines: the session's id, folder and source, then a first user message that becomes
  // the title, such as "Codex x1" for x1.
  void codex(const std::string& id, std::uint64_t ms, const std::string& source = "cli") {
    fs::path file = paths.codex / "sessions" / "2025" / "03" / "04" / ("rollout-" + id + ".jsonl");
    fs::create_directories(file.parent_path());
    json::object meta{{"type", "session_meta"},
                      {"payload", json::object{{"id", id}, {"cwd", work.string()}, {"source", source}}}};
    json::object user{{"type", "event_msg"},
                      {"payload", json::object{{"type", "item_completed"},
                                               {"item", json::object{{"id", "i1"},
                                                                     {"type", "UserMessage"},
                                                                     {"content", json::array{json::object{
                                                                                     {"type", "text"},
                                                                                     {"text", "Codex " + id}}}}}}}}};
    std::ofstream(file) << json::serialize(meta) << "\n" << json::serialize(user) << "\n";
    set_time(file, ms);
  }

  // An empty cursor asks for the first page.
  Result<json::value> page(const std::string& cursor, std::vector<std::string> agents = {"shell", "codex", "claude"}) {
    asio::io_context io;
    return base::testing::run_until_done(io, conversation_history(paths, std::move(agents), cursor));
  }

  static std::vector<std::string> ids(const json::value& page) {
    std::vector<std::string> out;
    for (const auto& e : page.at("items").as_array()) out.emplace_back(e.at("id").as_string());
    return out;
  }
};

TEST_F(PastConversations, EqualTimesOrderByAgentThenIdAndTheCursorGoesOnAfterIt) {
  // All three share one time, so only the tie rules order them: "claude" sorts before "codex", and
  // x1 before x2 although x2 was written first.
  claude("-work", "c1", 5'000'000, work.string());
  codex("x2", 5'000'000);
  codex("x1", 5'000'000);
  auto first = page("");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(ids(first.value()), (std::vector<std::string>{"c1", "x1", "x2"}));
  EXPECT_TRUE(first.value().at("next").is_null());
  const json::value& entry = first.value().at("items").as_array()[1];
  // Comparing the serialized text pins the order of the keys as well as their values.
  EXPECT_EQ(json::serialize(entry), R"({"agent":"codex","at":5000000,"cwd":")" + work.string() +
                                        R"(","id":"x1","title":"Codex x1"})");
  // The cursor names the last entry already seen, so x1 itself is not repeated.
  auto after = page(R"([5000000,"codex","x1"])");
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(ids(after.value()), std::vector<std::string>{"x2"});
}

TEST_F(PastConversations, FortyMakeOnePageAndFortyOneGiveANextCursor) {
  for (int i = 0; i < 40; ++i) claude("-work", "c" + std::to_string(i), 1'000'000 + i * 1000, work.string());
  auto forty = page("");
  ASSERT_TRUE(forty.ok());
  EXPECT_EQ(forty.value().at("items").as_array().size(), 40u);
  EXPECT_TRUE(forty.value().at("next").is_null());

  // Older than c0 at 1'000'000, so it is the 41st entry and falls off the first page. The cursor
  // then names c0, the last entry shown.
  claude("-work", "old", 500'000, work.string());
  auto full = page("");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full.value().at("items").as_array().size(), 40u);
  EXPECT_EQ(full.value().at("next"), R"([1000000,"claude","c0"])");
  auto rest = page(std::string(full.value().at("next").as_string()));
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(ids(rest.value()), std::vector<std::string>{"old"});
}

TEST_F(PastConversations, AConversationIsListedOnceWithItsNewestFileOnEveryPage) {
  for (int i = 0; i < 40; ++i) claude("-work", "c" + std::to_string(i), 2'000'000 + i * 1000, work.string());
  // The same conversation in another project folder, older than the whole first page.
  claude("-elsewhere", "c39", 1'000'000, work.string());
  // Makes 41 distinct conversations, so a second page exists. The older c39 would sort between c0
  // and this one if duplicates were dropped only within a page.
  claude("-work", "last", 900'000, work.string());
  auto first = page("");
  ASSERT_TRUE(first.ok());
  auto rest = page(std::string(first.value().at("next").as_string()));
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(ids(rest.value()), std::vector<std::string>{"last"});
}

TEST_F(PastConversations, RecordsThatAreNotConversationsOfAPersonAreLeftOut) {
  // Each of these fails for one reason: a working folder that does not exist, an id with a dot, a
  // title of spaces only, and a session started by "exec". They are newer than "kept", so age
  // cannot be what hides them.
  claude("-work", "gone", 3000, (root / "removed").string());
  claude("-work", "has.dot", 3000, work.string());
  claude("-work", "blank", 3000, work.string(), "   ");
  codex("exec1", 3000, "exec");
  codex("kept", 2000);
  auto listed = page("");
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(ids(listed.value()), std::vector<std::string>{"kept"});
  // Only the agents offered are read.
  EXPECT_TRUE(page("", {"shell"}).value().at("items").as_array().empty());
}

TEST_F(PastConversations, BadCursorsAreRefused) {
  // These fail in turn on syntax, shape, length, a negative time, a time given as text, an agent
  // without history, a slash in the id, an id of 101 characters and text after the array.
  for (const std::string& cursor : std::vector<std::string>{"not json", R"({"at":1})", R"([1,"claude"])", R"([-1,"claude","a"])", R"(["1","claude","a"])",
        R"([1,"shell","a"])", R"([1,"claude","a/b"])", "[1,\"claude\",\"" + std::string(101, 'a') + "\"]",
        R"([1,"claude","a"] x)"}) {
    auto refused = page(cursor);
    ASSERT_FALSE(refused.ok()) << cursor;
    EXPECT_EQ(refused.error().message, "invalid history cursor") << cursor;
  }
  // Spaces around the array are allowed, and the conversation it names need not exist.
  EXPECT_TRUE(page(" [1,\"claude\",\"a\"] ").ok());
}

}  // namespace
}  // namespace corvanel::history
