/*
 * Builds small OpenCode databases in a temporary folder, in the older and the newer table layout,
 * and checks what the query, listing, reading and search code makes of them. The fixture writes
 * through its own connection, while the code under test opens the same file by its path. A view
 * passed to several reads remembers what it has shown, so later reads give just the changes, or
 * everything again when a shown row has disappeared. Two tables need no database: they check how a
 * single part becomes a row and how the full text of a cut row is found again.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include "base/tests/run_until_done.hpp"
#include "daemon/history/chat_search.hpp"
#include "daemon/history/opencode_db.hpp"
#include "daemon/history/opencode_rows.hpp"
#include "daemon/history/read_conversation.hpp"
#include "daemon/history/tests/reader_fixture.hpp"

namespace corvanel::history {
namespace {
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace testing;

// A message's pieces are rows of their own in part, each with an id that becomes the id of the
// shown row. Role, type and tool state are inside the JSON of data and not in columns.
constexpr const char* kOlderTables =
    "create table session (id text primary key, parent_id text, directory text, title text, time_updated integer);"
    "create table message (id text primary key, session_id text, time_created integer, time_updated integer, data text);"
    "create table part (id text primary key, message_id text, session_id text, time_created integer,"
    " time_updated integer, data text);";
// Pieces sit in the content array of the message's own data, or in session_part under an ordinal.
// Neither has an id, so row ids are made from the message and the position, as m2:0 or m2:5.
// Waiting prompts come from session_inbox and are named by enqueued_seq, as inbox-1.
constexpr const char* kNewerTables =
    "create table session_v2 (id text primary key, parent_id text, directory text, title text, time_updated integer);"
    "create table session_message (id text primary key, session_id text, type text, seq integer,"
    " time_created integer, time_updated integer, data text);"
    "create table session_part (message_id text, ordinal integer, type text, time_updated integer, data text);"
    "create table session_inbox (session_id text, enqueued_seq integer, payload text);";

// GoogleTest makes a new object for each test, so every test starts with an empty database, an
// unset session in the hint and a fresh folder. Tests change hint_ between reads to play a
// terminal whose circumstances change. TearDown closes the connection before the members, and with
// them the folder object, are destroyed.
class OpencodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_path_ = dir_.path() / "opencode.db";
    // The apostrophe would end a quoted SQL text early. A query that pasted the folder into its
    // text instead of binding it would fail on this name.
    cwd_ = dir_.path() / "it's here";
    // The folder has to exist on disk, because conversations whose folder is gone are left out of
    // the list.
    fs::create_directories(cwd_);
    ASSERT_EQ(sqlite3_open(db_path_.c_str(), &db_), SQLITE_OK);
    hint_.agent = AgentKind::opencode;
    hint_.cwd = cwd_;
    paths_.opencode_db = db_path_;
  }
  void TearDown() override { sqlite3_close(db_); }
  void sql(const std::string& text) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << text;
  }
  // Texts go in as bound values, as opencode writes them.
  void insert(const std::string& table, std::vector<SqlValue> values) {
    std::string marks;
    // One mark for each value: three values give "?, ?, ?".
    for (std::size_t i = 0; i < values.size(); ++i) marks += i == 0 ? "?" : ", ?";
    sqlite3_stmt* stmt = nullptr;
    // `table` may name its columns: "session (id, directory)".
    ASSERT_EQ(sqlite3_prepare_v2(db_, ("insert into " + table + " values (" + marks + ")").c_str(), -1, &stmt, nullptr),
              SQLITE_OK);
    // SQLite numbers its parameters from 1, so values[0] is bound to parameter 1. SQLITE_TRANSIENT
    // makes it copy the text during the call. Columns that `table` does not name stay null, which
    // is how tests make sessions without a title.
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (auto* n = std::get_if<std::int64_t>(&values[i]))
        sqlite3_bind_int64(stmt, static_cast<int>(i + 1), *n);
      else
        sqlite3_bind_text(stmt, static_cast<int>(i + 1), std::get<std::string>(values[i]).c_str(), -1, SQLITE_TRANSIENT);
    }
    // An insert returns no rows, so a single step has to finish it.
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }
  std::string folder() const { return cwd_.string(); }
  // The pointer shares ownership with an empty one, so it points to the caller's view and never
  // deletes it. The view is the caller's because it must keep its memory between reads: the same
  // object gives the changes, a new one gives the whole conversation.
  ConversationRead read(ConversationView& view) {
    // The test outlives every read it runs.
    std::shared_ptr<ConversationView> unowned(std::shared_ptr<void>(), &view);
    // The reader is asynchronous, so ctx_ is run here until it has finished and the test can go on
    // in plain steps.
    return base::testing::run_until_done(ctx_, read_conversation("", unowned, hint_, paths_));
  }
  // Sends one statement, so the answer to look at is element 0. The time limit can be shortened
  // for a statement that is meant never to end.
  std::vector<Result<json::value>> query(std::string text, std::chrono::milliseconds limit = kOpencodeQueryLimit) {
    std::vector<OpencodeQuery> queries;
    queries.push_back({std::move(text), {}});
    return base::testing::run_until_done(ctx_, query_opencode_db(db_path_, std::move(queries), limit));
  }

  TempFolder dir_;
  boost::asio::io_context ctx_;
  sqlite3* db_ = nullptr;
  fs::path db_path_, cwd_;
  ConversationHint hint_;
  daemon::AgentDataPaths paths_;
};

TEST(OpencodePartRow, Table) {
  struct Case {
    std::string part;
    std::optional<std::string> row;
  };
  // The parts are flat here: status, command and file stand beside the type, and flags are 0 or 1.
  // A new file written with existed 0 gets its content added to the diff as new lines, while
  // existed 1 leaves the diff alone. The counts in more and less win over counting the lines, so
  // new.txt shows +7 −1 although its text adds three lines; old.txt has none and shows the counted
  // +1 −1. A failed edit shows its error instead of the diff, and its title keeps the full path.
  const Case cases[] = {
      {R"({"id":"p","type":"text","role":"assistant","text":"hi","synthetic":1})", std::nullopt},
      {R"({"id":"p","type":"text","role":"assistant","text":"hi","synthetic":0})", R"({"id":"p","kind":"agent","text":"hi"})"},
      {R"({"id":"p","type":"text","role":"user","text":"hi","ignored":1})", std::nullopt},
      {R"({"id":"p","type":"text","role":"user","text":"<system-reminder>note</system-reminder>"})", std::nullopt},
      {R"({"id":"p","type":"text","role":"user","text":"fix it"})", R"({"id":"p","kind":"user","text":"fix it"})"},
      {R"({"id":"p","type":"text","role":"user","text":"  "})", std::nullopt},
      {R"({"id":"p","type":"reasoning","text":"x"})", std::nullopt},
      {R"({"id":"p","type":"tool","tool":"bash","command":"","description":"List files","status":"running"})",
       R"({"id":"p","kind":"tool","text":"","title":"bash List files","state":"running"})"},
      {R"({"id":"p","type":"tool","tool":"question","asked":"Which one?","title":"t","status":"completed","output":"A"})",
       R"({"id":"p","kind":"tool","text":"A","title":"Which one?","state":"ok"})"},
      {R"x({"id":"p","type":"tool","tool":"bash","command":"make","status":"completed","output":"(no output, exit code 0)"})x",
       R"({"id":"p","kind":"tool","text":"","title":"$ make","state":"ok"})"},
      {R"({"id":"p","type":"tool","tool":"grep","pattern":"TODO","status":"pending"})",
       R"({"id":"p","kind":"tool","text":"","title":"grep TODO","state":"running"})"},
      {R"({"id":"p","type":"tool","tool":"write","file":"/w/new.txt","status":"completed","diff":"@@ -1 +1 @@\n-a\n+b\n","content":"x\ny","existed":0,"more":7,"less":1})",
       R"({"id":"p","kind":"tool","text":"@@ -1 +1 @@\n-a\n+b\n@@ -0,0 +1,2 @@\n+x\n+y","title":"write new.txt  +7 −1","state":"ok","files":["/w/new.txt"]})"},
      {R"({"id":"p","type":"tool","tool":"write","file":"/w/old.txt","status":"completed","diff":"@@ -1 +1 @@\n-a\n+b\n","content":"x\ny","existed":1})",
       R"({"id":"p","kind":"tool","text":"@@ -1 +1 @@\n-a\n+b","title":"write old.txt  +1 −1","state":"ok","files":["/w/old.txt"]})"},
      {R"({"id":"p","type":"tool","tool":"edit","file":"/w/a.txt","status":"error","error":"no match","diff":"@@ -1 +1 @@\n-a\n+b\n"})",
       R"({"id":"p","kind":"tool","text":"no match","title":"edit /w/a.txt","state":"failed","files":["/w/a.txt"]})"},
  };
  for (const auto& c : cases) {
    auto row = opencode_part_row(json::parse(c.part));
    // Checked before the row is used, and fatal, since a part that wrongly gives a row or none
    // leaves nothing to compare.
    ASSERT_EQ(row.has_value(), c.row.has_value()) << c.part;
    if (row) {
      EXPECT_EQ(written({*row})[0], *c.row) << c.part;
    }
  }
}

TEST_F(OpencodeTest, QueryResultsAndErrors) {
  sql(kOlderTables);
  auto empty = query("select id from session");
  ASSERT_TRUE(empty[0].ok());
  // No rows is an empty list, which callers can tell apart from the null of a table that is not
  // there.
  EXPECT_EQ(json::serialize(*empty[0]), "[]");
  insert("session", {std::string("s1"), std::string(), std::string("/x"), std::string("T"), std::int64_t{5}});
  auto rows = query("select id, time_updated as at, parent_id from session");
  EXPECT_EQ(json::serialize(*rows[0]), R"([{"id":"s1","at":5,"parent_id":""}])");
  auto missing = query("select id from session_v2");
  ASSERT_TRUE(missing[0].ok());
  // A missing table is no error. Either layout may be absent from a database, so the code can ask
  // for both and take null as "not this layout". A real syntax error, as in the next query, does
  // fail.
  EXPECT_TRUE(missing[0]->is_null());
  EXPECT_EQ(query("select nonsense(")[0].error().message, "OpenCode's conversations could not be read");
  // This recursion has no end, so only the time limit can stop it. The short limit keeps the test
  // quick.
  auto slow = query(
      "with recursive n(i) as (select 1 union all select i + 1 from n) select count(*) from n",
      std::chrono::milliseconds(100));
  EXPECT_EQ(slow[0].error().message, "reading OpenCode's conversations took too long");
  // Nothing is written through the read-only connection.
  EXPECT_EQ(query("insert into session values ('s2', null, '/y', 'U', 1)")[0].error().message,
            "OpenCode's conversations could not be read");
  std::vector<OpencodeQuery> one;
  one.push_back({"select 1", {}});
  auto absent = base::testing::run_until_done(ctx_, query_opencode_db(dir_.path() / "none.db", one));
  EXPECT_EQ(absent[0].error().message, "OpenCode's conversations could not be read");
  // Opening a file that is not there must not create it, or an empty database would appear where
  // OpenCode keeps its own.
  EXPECT_FALSE(fs::exists(dir_.path() / "none.db"));

  // URI syntax in the path is part of the file's name.
  const fs::path odd = dir_.path() / "a?mode=rwc#%20 b" / "x.db";
  // Read as a URI, the name would end at the question mark and "mode=rwc" would be a setting. The
  // query below gets its answer only when the whole name is taken literally.
  fs::create_directories(odd.parent_path());
  fs::copy_file(db_path_, odd);
  auto copied = base::testing::run_until_done(ctx_, query_opencode_db(odd, one));
  ASSERT_TRUE(copied[0].ok());
  EXPECT_EQ(json::serialize(*copied[0]), R"([{"1":1}])");
}

// Sessions of both layouts are merged into one list, newest first. Of the ten inserted, four
// remain; the others show one reason each for being left out.
TEST_F(OpencodeTest, PastConversationsOfBothLayoutsPagedAndFiltered) {
  sql(kOlderTables);
  sql(kNewerTables);
  const std::string here = folder();
  const std::string gone = (dir_.path() / "gone").string();
  auto session = [&](const std::string& table, const std::string& id, const std::string& dir, const char* title,
                     std::int64_t at) {
    if (title)
      insert(table + " (id, directory, title, time_updated)", {id, dir, std::string(title), at});
    else
      insert(table + " (id, directory, time_updated)", {id, dir, at});
  };
  // Only the first line of a title is kept, so this one becomes "Newer one".
  session("session_v2", "n1", here, "Newer one\nmore", 300);
  session("session_v2", "n2", here, nullptr, 250);  // titled by its first message
  insert("session_message (id, session_id, type, seq, time_created, data)",
         {std::string("m1"), std::string("n2"), std::string("user"), std::int64_t{1}, std::int64_t{1},
          std::string(R"({"text":"  \nFirst words"})")});
  // With neither a title nor a message to take one from, there is nothing to show, and the session
  // is left out.
  session("session_v2", "n3", here, nullptr, 240);  // no title, no message
  // The dot makes this no simple id, so the session is left out.
  session("session_v2", "n.4", here, "Bad id", 230);
  session("session_v2", "n5", gone, "Gone folder", 220);
  // A session with a parent was started from another conversation and is not listed by itself.
  insert("session_v2 (id, parent_id, directory, title, time_updated)",
         {std::string("n6"), std::string("n1"), here, std::string("Child"), std::int64_t{210}});
  // The same id is in both layouts. The newer one wins, even though this time of 400 is later than
  // its 300.
  session("session", "n1", here, "Duplicate", 400);
  session("session", "o1", here, "Older one", 200);
  session("session", "o2", here, "Fraction", 0);
  // SQLite keeps 1.5 in an integer column as a fraction. A time that is no whole number counts as
  // 0, so the session is still listed, at the end.
  sql("update session set time_updated = 1.5 where id = 'o2'");

  std::vector<HistoryEntry> entries;
  base::testing::run_until_done(ctx_, opencode_conversations(db_path_, 40, std::nullopt, entries));
  std::vector<std::string> seen;
  for (const auto& e : entries) seen.push_back(e.id + "|" + e.title + "|" + std::to_string(e.at));
  EXPECT_EQ(seen, (std::vector<std::string>{"n1|Newer one|300", "n2|First words|250", "o1|Older one|200",
                                            "o2|Fraction|0"}));

  std::vector<HistoryEntry> after;
  base::testing::run_until_done(ctx_,
                                opencode_conversations(db_path_, 40, HistoryPosition{250, "opencode", "n1"}, after));
  // A position means "continue after this entry". n1 and n2 would tie at 250, and ids rise within
  // a tie, so n2 is still to come. With n2 itself as the position, the list goes on with o1.
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front().id, "n2");
  std::vector<HistoryEntry> same_id;
  base::testing::run_until_done(ctx_,
                                opencode_conversations(db_path_, 40, HistoryPosition{250, "opencode", "n2"}, same_id));
  ASSERT_FALSE(same_id.empty());
  EXPECT_EQ(same_id.front().id, "o1");
  std::vector<HistoryEntry> codex_position;
  base::testing::run_until_done(
      ctx_, opencode_conversations(db_path_, 40, HistoryPosition{250, "codex", "zz"}, codex_position));
  ASSERT_FALSE(codex_position.empty());
  // At the same time the agent name is compared before the id. "codex" sorts before "opencode", so
  // n2 follows although its id sorts before "zz".
  EXPECT_EQ(codex_position.front().id, "n2");
}

TEST_F(OpencodeTest, DroppedRowsBringANextPageOnlyWhileTooFewWereKept) {
  sql(kOlderTables);
  const std::string here = folder();
  // The times fall from 1000 to 911, so the three sessions whose folder is gone are the newest and
  // all land on the first page.
  for (int i = 0; i < 90; ++i) {
    const std::string dir = i < 3 ? (dir_.path() / "gone").string() : here;
    insert("session (id, directory, title, time_updated)",
           {"s" + std::to_string(100 + i), dir, std::string("T"), std::int64_t{1000 - i}});
  }
  std::vector<HistoryEntry> entries;
  base::testing::run_until_done(ctx_, opencode_conversations(db_path_, 41, std::nullopt, entries));
  // 38 kept from the first page, all 41 of the second, and no third page.
  EXPECT_EQ(entries.size(), 79u);
  std::vector<HistoryEntry> none;
  // A limit of 0 asks for nothing and has to end at once, without a search for more pages.
  base::testing::run_until_done(ctx_, opencode_conversations(db_path_, 0, std::nullopt, none));
  EXPECT_TRUE(none.empty());
}

// Follows one view through five reads: everything, nothing, one edited part, a new last message,
// and a full restart after a deletion.
TEST_F(OpencodeTest, OlderLayoutConversationGivesItsRowsAndNotes) {
  sql(kOlderTables);
  insert("session (id, directory, time_updated)", {std::string("s1"), folder(), std::int64_t{10}});
  auto message = [&](const std::string& id, std::int64_t at, const std::string& data) {
    insert("message (id, session_id, time_created, time_updated, data)", {id, std::string("s1"), at, at, data});
  };
  auto part = [&](const std::string& id, const std::string& msg, const std::string& data) {
    insert("part (id, message_id, session_id, time_updated, data)", {id, msg, std::string("s1"), std::int64_t{1}, data});
  };
  message("m1", 100, R"({"role":"user"})");
  part("p1", "m1", R"({"type":"text","text":"Please fix"})");
  // A completed message that has a text gets no note about a missing answer. The same completed
  // state on m4, which has no parts, does.
  message("m2", 200, R"({"role":"assistant","time":{"completed":5}})");
  part("p2", "m2", R"({"type":"text","text":"Done"})");
  part("p3", "m2", R"({"type":"tool","tool":"bash","state":{"status":"completed","input":{"command":"make"},"output":"ok"}})");
  // A step-start part has no row of its own, so four parts give three rows, and the fourth row is
  // the note of m3.
  part("p4", "m2", R"({"type":"step-start"})");
  // The message failed, so a note with the id "ended-" and the message's id closes the list. The
  // error's name makes it a login problem, and its own message is the text.
  message("m3", 300, R"({"role":"assistant","error":{"name":"ProviderAuthError","data":{"message":"sign in"}}})");

  ConversationView view;
  ConversationRead first = read(view);
  EXPECT_EQ(first.agent, "opencode");
  EXPECT_EQ(written(first.rows),
            (std::vector<std::string>{R"({"id":"p1","kind":"user","text":"Please fix"})",
                                      R"({"id":"p2","kind":"agent","text":"Done"})",
                                      R"({"id":"p3","kind":"tool","text":"ok","title":"$ make","state":"ok"})",
                                      R"({"id":"ended-m3","kind":"note","text":"sign in","code":"login"})"}));
  ASSERT_TRUE(view.database);
  EXPECT_TRUE(view.database->old_layout);

  // Unchanged: nothing read. A part edited in place: that row alone.
  ConversationRead idle = read(view);
  // The agent is set when a view starts, or starts over. Empty rows without an agent mean that
  // what is shown still stands.
  EXPECT_TRUE(idle.rows.empty());
  EXPECT_FALSE(idle.agent);
  sql("update part set time_updated = 2, data = '{\"type\":\"text\",\"text\":\"Done now\"}' where id = 'p2'");
  EXPECT_EQ(written(read(view).rows), std::vector<std::string>{R"({"id":"p2","kind":"agent","text":"Done now"})"});

  // A later message moves the conversation on; the old end note is not a
  // row that disappeared.
  message("m4", 400, R"({"role":"assistant","time":{"completed":9}})");
  // The note belongs to the last message alone, so ended-m3 is no longer produced. If that counted
  // as a removed row, each new message after a failure would start the view over.
  ConversationRead moved = read(view);
  EXPECT_FALSE(moved.agent);
  EXPECT_EQ(written(moved.rows),
            std::vector<std::string>{
                R"({"id":"ended-m4","kind":"note","text":"The agent ended its turn without an answer.","code":"no-answer"})"});

  // A shown row removed from the database starts the view over.
  sql("delete from part where id = 'p3'");
  ConversationRead restarted = read(view);
  EXPECT_EQ(restarted.agent, "opencode");
  // The whole conversation comes again: p1, p2 and ended-m4. The agent's name tells the receiver
  // to replace its rows rather than add to them.
  EXPECT_EQ(restarted.rows.size(), 3u);
}

TEST_F(OpencodeTest, NewerLayoutEntriesInboxAndNotes) {
  sql(kNewerTables);
  insert("session_v2 (id, directory, time_updated)", {std::string("s1"), folder(), std::int64_t{10}});
  auto message = [&](const std::string& id, const std::string& type, std::int64_t seq, const std::string& data) {
    insert("session_message (id, session_id, type, seq, time_created, time_updated, data)",
           {id, std::string("s1"), type, seq, seq * 100, seq * 100, data});
  };
  message("m1", "user", 1, R"({"text":"Write a file"})");
  // Index 1 is reasoning and gives no row, but it keeps its place in the count, so the tool after
  // it is m2:2 and not m2:1. The tool's result text "Created /w/n.txt" gives way to a diff made
  // from the written content.
  message("m2", "assistant", 2,
          R"({"content":[{"type":"text","text":"Sure"},{"type":"reasoning","text":"hm"},{"type":"tool","name":"write","state":{"status":"completed","input":{"path":"/w/n.txt","content":"a\nb\n"},"content":[{"text":"Created /w/n.txt"}]}}]})");
  // A piece stored outside the message joins the same message: ordinal 5 makes it m2:5, placed
  // after the pieces of the content array.
  insert("session_part (message_id, ordinal, type, time_updated, data)",
         {std::string("m2"), std::int64_t{5}, std::string("tool"), std::int64_t{1},
          std::string(R"({"name":"bash","state":{"status":"error","input":{"command":"rm x"},"error":{"message":"denied"}}})")});
  // This message has no content, so its one trace is the note, which comes after the waiting inbox
  // prompt as the last row.
  message("m3", "assistant", 3, R"({"error":{"type":"aborted"}})");
  insert("session_inbox (session_id, enqueued_seq, payload)",
         {std::string("s1"), std::int64_t{1}, std::string(R"({"text":"and then test"})")});

  ConversationView view;
  EXPECT_EQ(written(read(view).rows),
            (std::vector<std::string>{
                R"({"id":"m1","kind":"user","text":"Write a file"})",
                R"({"id":"m2:0","kind":"agent","text":"Sure"})",
                R"({"id":"m2:2","kind":"tool","text":"@@ -0,0 +1,2 @@\n+a\n+b","title":"write n.txt  +2 −0","state":"ok","files":["/w/n.txt"]})",
                R"({"id":"m2:5","kind":"tool","text":"denied","title":"$ rm x","state":"failed"})",
                R"({"id":"inbox-1","kind":"user","text":"and then test"})",
                R"({"id":"ended-m3","kind":"note","text":"Interrupted","code":"interrupted"})"}));
  ASSERT_TRUE(view.database);
  EXPECT_FALSE(view.database->old_layout);
  // A new inbox item changes the stamp.
  insert("session_inbox (session_id, enqueued_seq, payload)",
         {std::string("s1"), std::int64_t{2}, std::string(R"({"text":"one more"})")});
  // No message changed, so a check that looked at messages alone would miss the new prompt.
  EXPECT_EQ(written(read(view).rows), std::vector<std::string>{R"({"id":"inbox-2","kind":"user","text":"one more"})"});
}

TEST_F(OpencodeTest, NewerLayoutFailuresGiveTheirNotes) {
  sql(kNewerTables);
  insert("session_v2 (id, directory, time_updated)", {std::string("s1"), folder(), std::int64_t{10}});
  // A login problem is recognised by the status 401 or by the error type, whichever is there.
  // Status 500 is neither: its note shows the message and has no code. Completing without an
  // answer is the one case whose text does not come from the database.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"time":{"completed":1}})",
       R"({"id":"ended-m","kind":"note","text":"The agent ended its turn without an answer.","code":"no-answer"})"},
      {R"({"error":{"type":"api","status":401,"message":"expired"}})",
       R"({"id":"ended-m","kind":"note","text":"expired","code":"login"})"},
      {R"({"error":{"type":"provider_auth","message":"bad key"}})",
       R"({"id":"ended-m","kind":"note","text":"bad key","code":"login"})"},
      {R"({"error":{"type":"api","status":500,"message":"overloaded"}})",
       R"({"id":"ended-m","kind":"note","text":"overloaded"})"},
  };
  for (const auto& [data, note] : cases) {
    sql("delete from session_message");
    insert("session_message (id, session_id, type, seq, time_created, time_updated, data)",
           {std::string("m"), std::string("s1"), std::string("assistant"), std::int64_t{1}, std::int64_t{1},
            std::int64_t{1}, data});
    // A new view for each case, because the message id stays "m" and a kept view would carry over
    // what it had shown for the last case.
    ConversationView view;
    EXPECT_EQ(written(read(view).rows), std::vector<std::string>{note}) << data;
  }
}

// Four sessions are added step by step while the same view is read again, to show that the choice
// is made anew on each read. The times of the last messages decide, apart from a recorded session
// that is current.
TEST_F(OpencodeTest, WhichConversationATerminalShows) {
  sql(kOlderTables);
  sql(kNewerTables);
  // Creates a session and one message at the same time, in the layout asked for. The message is
  // what makes it a candidate, as the time of its last message is compared.
  auto conversation = [&](bool older, const std::string& id, std::int64_t created) {
    insert(std::string(older ? "session" : "session_v2") + " (id, directory, time_updated)", {id, folder(), created});
    if (older)
      insert("message (id, session_id, time_created, data)", {"m-" + id, id, created, std::string(R"({"role":"user"})")});
    else
      insert("session_message (id, session_id, type, seq, time_created, data)",
             {"m-" + id, id, std::string("user"), std::int64_t{1}, created, std::string(R"({"text":"hi"})")});
  };
  conversation(false, "old", 1000);
  ConversationView view;
  // The terminal started at 5000 and the only message is from 1000, so the conversation belongs to
  // something earlier.
  hint_.since = 5000;
  // Older than the terminal: not shown until a message comes after its start.
  EXPECT_EQ(read(view).why, "not-yet");
  conversation(false, "mine", 6000);
  conversation(false, "theirs", 7000);
  // "theirs" is shown by another terminal and is left out, although its message at 7000 is later
  // than the 6000 of "mine". The second entry is no simple id and has no effect on the choice.
  hint_.others = {{"theirs"}, {"not/simple"}};
  EXPECT_EQ(read(view).agent, "opencode");
  EXPECT_EQ(view.followed, "mine");
  // Present in both layouts: the older wins only with a later last message.
  conversation(true, "both", 8000);
  // The session row carries 9000, but its last message is from 7500. The older layout's message at
  // 8000 is later than that, so the older one is read: the message time counts here and not the
  // session's own.
  insert("session_v2 (id, directory, time_updated)", {std::string("both"), folder(), std::int64_t{9000}});
  insert("session_message (id, session_id, type, seq, time_created, data)",
         {std::string("mb"), std::string("both"), std::string("user"), std::int64_t{1}, std::int64_t{7500},
          std::string(R"({"text":"x"})")});
  read(view);
  EXPECT_EQ(view.followed, "both");
  ASSERT_TRUE(view.database);
  EXPECT_TRUE(view.database->old_layout);
  // The recorded id, when current, is used as it is.
  hint_.session = "old";
  hint_.session_current = true;
  read(view);
  // "old" is followed although its message is from before the terminal's start, so a current
  // recorded id skips the comparison of times.
  EXPECT_EQ(view.followed, "old");
  // An id that is not a simple id is never used.
  hint_.session = "x' or '1'='1";
  // session_current is still true, yet the id is refused and the choice falls back to the latest
  // message, which is that of "both".
  read(view);
  EXPECT_EQ(view.followed, "both");
}

// opencode's write lock held: a read gives up after a short wait, not the
// whole query limit, says so once in the log, and the conversation reads as
// not there yet rather than failed.
TEST_F(OpencodeTest, ALockedDatabaseIsWaitedForBriefly) {
  sql(kOlderTables);
  insert("session", {std::string("s1"), std::string(), cwd_.string(), std::string("T"), std::int64_t{5}});
  // An exclusive transaction keeps other connections from reading under SQLite's default rollback
  // journal. It stays open until the commit at the end, so both reads below meet the lock.
  sql("begin exclusive; insert into session values ('s2', null, '/y', 'U', 1)");
  ::testing::internal::CaptureStderr();
  const auto began = std::chrono::steady_clock::now();
  auto locked = query("select id from session");
  // The bound is far above the short wait, so a slow machine does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  ASSERT_FALSE(locked[0].ok());
  EXPECT_EQ(locked[0].error().message, kOpencodeLocked);
  ConversationView view;
  // The view has shown nothing yet. Reporting a failure here would alarm the user about a lock
  // that passes by itself.
  EXPECT_EQ(read(view).why, "not-yet");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("OpenCode's database stayed locked for 500 ms"), std::string::npos) << log;
  // Looks for the phrase again one character after its first place, so a second report from the
  // other read would be found.
  EXPECT_EQ(log.find("stayed locked", log.find("stayed locked") + 1), std::string::npos) << "once, for both reads";
  sql("commit");
  // The same query works once the lock is gone, so nothing from the failed attempt remains.
  EXPECT_TRUE(query("select id from session")[0].ok());
}

TEST_F(OpencodeTest, NoDatabaseIsNotYetAndAnErrorIsShownOnlyWhileNothingIs) {
  sqlite3_close(db_);
  // TearDown closes db_ again. SQLite ignores a null pointer there, whereas the old one would be
  // closed twice.
  db_ = nullptr;
  fs::remove(db_path_);
  ConversationView view;
  ConversationRead none = read(view);
  EXPECT_EQ(none.why, "not-yet");
  EXPECT_EQ(none.none, "No opencode conversation in this folder yet. It appears after the first message.");
  std::ofstream(db_path_) << "this is not a database, only some text that is long enough to be read";
  ConversationRead broken = read(view);
  // An unreadable file is no "not-yet", since waiting will not mend it. The reason is empty, and
  // the message takes the place of the rows because this view has none to show.
  EXPECT_TRUE(broken.why.empty());
  EXPECT_EQ(broken.none, "OpenCode's conversations could not be read");
}


TEST(OpencodeRowFullText, Table) {
  struct Case {
    std::string row;
    std::string part;
    std::optional<std::string> full;
  };
  // The shown text, without its ellipsis, has to match the start of the stored one, or there is no
  // answer: "Other…" does not fit "Done and more". User text goes through the same cleaning as the
  // row did, so the plan-mode part is removed here too. For a row with files, the patches listed
  // for each file come first, then the single diff, then the written content as added lines. A
  // failed tool's error may be a plain text or an object with a message.
  const Case cases[] = {
      {R"({"id":"p","kind":"agent","text":"Done…"})", R"({"text":"Done and more"})", "Done and more"},
      {R"({"id":"p","kind":"agent","text":"Other…"})", R"({"text":"Done and more"})", std::nullopt},
      {R"({"id":"p","kind":"user","text":"fix…"})", "{\"text\":\"[plan-mode]\\nbe careful\\n---\\nfix it all\"}",
       "fix it all"},
      {R"({"id":"p","kind":"user","text":""})", R"({"text":"<system-reminder>later</system-reminder>"})", std::nullopt},
      {R"({"id":"p","kind":"tool","text":"@@…","files":["/w/a"]})",
       R"({"state":{"metadata":{"files":[{"patch":"--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y\n"}],"diff":"@@ -9 +9 @@\n-q\n"}}})",
       "@@ -1 +1 @@\n-x\n+y"},
      {R"({"id":"p","kind":"tool","text":"","files":["/w/a"]})", R"({"state":{"metadata":{"diff":"@@ -2 +2 @@\n-a\n+b\n"}}})",
       "@@ -2 +2 @@\n-a\n+b"},
      {R"({"id":"p","kind":"tool","text":"","files":["/w/a"]})", R"({"state":{"input":{"content":"one\ntwo"}}})",
       "@@ -0,0 +1,2 @@\n+one\n+two"},
      {R"({"id":"p","kind":"tool","text":"ou…","state":"ok"})", R"({"state":{"output":"output all"}})", "output all"},
      {R"({"id":"p","kind":"tool","text":"ou…","state":"ok"})", R"({"state":{"content":[{"text":"output one"}]}})",
       "output one"},
      {R"({"id":"p","kind":"tool","text":"den…","state":"failed"})", R"({"state":{"error":"denied it"}})", "denied it"},
      {R"({"id":"p","kind":"tool","text":"den…","state":"failed"})", R"({"state":{"error":{"message":"denied too"}}})",
       "denied too"},
      {R"({"id":"p","kind":"note","text":""})", R"({"text":"x"})", std::nullopt},
  };
  for (const auto& c : cases) {
    const json::value row_value = json::parse(c.row);
    ChatRow row;
    row.id = std::string(row_value.at("id").as_string());
    const std::string_view kind = row_value.at("kind").as_string();
    // Goes through the real builders, so the row has the form that a reader would give it. A tool
    // without a state in the table counts as "ok", and a note gets neither text nor code.
    row = kind == "tool" ? tool_row(row.id, "t", row_value.at("text").as_string(),
                                    row_value.as_object().contains("state") ? row_value.at("state").as_string()
                                                                            : json::string("ok"))
                         : kind == "note" ? note_row(row.id, "", "")
                                          : text_row(row.id, kind, row_value.at("text").as_string());
    // tool_row has no argument for the files, so they are added afterwards. They are what tells a
    // file change from plain tool output.
    if (const auto* files = row_value.as_object().if_contains("files"))
      for (const auto& file : files->as_array()) row.files.emplace_back(file.as_string());
    // Prints the row and the part with a failure, since the cases have no names.
    EXPECT_EQ(opencode_row_full_text(row, json::parse(c.part)), c.full) << c.row << " " << c.part;
  }
}

// Cut rows of every kind the newer layout gives, more than one batch of
// them, each with its word past the cut.
TEST_F(OpencodeTest, SearchFindsCutRowsInTheirStoredRecordsInBatches) {
  // With 30000 characters before it, "needle" is beyond both the 24000 bytes kept of a text and
  // the 3000 of a tool's output. A hit can therefore come from the stored record alone.
  const std::string long_text(30000, 'a');
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "older layout" : "newer layout");
    ::sqlite3_close(db_);
    // The loop runs twice within one fixture object, so the second layout needs a new file. The
    // connection is closed first, and db_ is set again by the open that follows, for TearDown to
    // close.
    fs::remove(db_path_);
    ASSERT_EQ(sqlite3_open(db_path_.c_str(), &db_), SQLITE_OK);
    std::size_t cut_rows = 0;
    if (older) {
      sql(kOlderTables);
      insert("session (id, directory, time_updated)", {std::string("s1"), folder(), std::int64_t{10}});
      for (int n = 0; n < 14; ++n) {
        const std::string m = "m" + std::to_string(n);
        insert("message (id, session_id, time_created, time_updated, data)",
               {m, std::string("s1"), std::int64_t{n}, std::int64_t{n}, std::string(R"({"role":"assistant"})")});
        insert("part (id, message_id, session_id, time_updated, data)",
               {"p" + std::to_string(n), m, std::string("s1"), std::int64_t{1},
                json::serialize(json::object{{"type", "text"}, {"text", long_text + " needle"}})});
        // One cut row for each part, 14 in all. The messages carry no completed time and no error,
        // so no end note is added to the count.
        ++cut_rows;
      }
    } else {
      sql(kNewerTables);
      insert("session_v2 (id, directory, time_updated)", {std::string("s1"), folder(), std::int64_t{10}});
      auto message = [&](const std::string& id, const std::string& type, std::int64_t seq, const json::object& data) {
        insert("session_message (id, session_id, type, seq, time_created, time_updated, data)",
               {id, std::string("s1"), type, seq, seq * 100, seq * 100, json::serialize(data)});
      };
      for (int n = 0; n < 12; ++n) message("u" + std::to_string(n), "user", n, {{"text", long_text + " needle"}});
      message("a1", "assistant", 20,
              {{"content", json::array{json::object{{"type", "text"}, {"text", long_text + " needle"}}}}});
      // A tool piece from the separate table, with the word in its content and not in an output
      // field, so the search has to know both places.
      insert("session_part (message_id, ordinal, type, time_updated, data)",
             {std::string("a1"), std::int64_t{5}, std::string("tool"), std::int64_t{1},
              json::serialize(json::object{
                  {"name", "bash"},
                  {"state", json::object{{"status", "completed"},
                                         {"input", json::object{{"command", "make"}}},
                                         {"content", json::array{json::object{{"text", long_text + " needle"}}}}}}})});
      insert("session_inbox (session_id, enqueued_seq, payload)",
             {std::string("s1"), std::int64_t{1}, json::serialize(json::object{{"text", long_text + " needle"}})});
      // Twelve user messages, one text piece, one tool piece and one inbox prompt make 15.
      cut_rows = 15;
    }
    ConversationView view;
    ConversationRead first = read(view);
    ASSERT_EQ(first.rows.size(), cut_rows);
    // Were a row not cut, its word would be found in the shown text and the test would prove
    // nothing about the records.
    for (const auto& row : first.rows) ASSERT_TRUE(row.cut) << row.id;
    // Searches with the view as it was last read. The view is not read again after the deletion
    // below, so the row of the removed record is still in it.
    auto answer = [&] {
      return json::parse(search_view(view, SearchRequest{"Needle", 1, std::nullopt})).at("history").at("search");
    };
    json::value found = answer();
    // "Needle" finds "needle", so case is ignored, while the hit gives the word as it is written
    // in the text.
    EXPECT_EQ(found.at("hits").as_array().size(), cut_rows);
    EXPECT_FALSE(found.at("incomplete").as_bool());
    EXPECT_EQ(found.at("hits").as_array().front().at("found"), "needle");
    // A record gone from the database leaves its row to its shown text.
    sql(older ? "delete from part where id = 'p13'" : "delete from session_inbox");
    found = answer();
    // The shown text ends before the word, so the row without a record gives no hit. The answer
    // says that it is incomplete, which tells the reader of the results that a cut row could not
    // be searched to its end.
    EXPECT_EQ(found.at("hits").as_array().size(), cut_rows - 1);
    EXPECT_TRUE(found.at("incomplete").as_bool());
  }
}

}  // namespace
}  // namespace corvanel::history
