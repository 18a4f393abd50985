// Topics of terminal rows: a live pane's title, and for terminals whose
// agent is gone without a topic, one search of the agent's own records:
// Codex's session index and rollouts, Claude Code's transcripts, and an
// opencode database made here with SQL.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <boost/json.hpp>
#include <fstream>

#include "daemon/agent_io/conversation_topics.hpp"
#include "daemon/requests/tests/upkeep_fixture.hpp"

namespace corvanel::daemon {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::UpkeepHost;
using testing::run;
using testing::term_of;

// Appends rather than overwrites, so repeated calls on one file build a JSONL record line by line,
// as codex_rollout does. The stream is a temporary, so each line is on file before the call
// returns.
void write_line(const fs::path& file, const json::value& line) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::app) << json::serialize(line) << "\n";
}

// A host whose agent records all lie in the test's own home folder, so a search finds just what
// the test wrote. records stands before paths because members are initialized in that order and
// paths is built from it.
struct TopicHost : UpkeepHost {
  fs::path records = home.folder("records");
  AgentDataPaths paths{.codex = records / "codex", .claude = records / "claude",
                       .opencode_db = records / "opencode" / "opencode.db"};

  TopicHost() {
    std::lock_guard lock(host->data_paths.mutex);
    host->data_paths.value = paths;
  }

  // A terminal of `agent` whose agent has ended, recorded with `session`.
  std::string ended(const std::string& agent, const std::string& session) {
    // The script exits at once, which leaves a dead pane. With an empty session nothing is
    // recorded, so the terminal has no conversation to search for.
    script(agent, agent, "exit 0\n");
    std::string term = create(agent);
    EXPECT_TRUE(pane_dead(term));
    if (!session.empty()) run(set_agent_session(*host->sessions, term, session));
    return term;
  }

  // Two lines are enough for a topic: a session_meta line with the id, then one completed user
  // message. The id also ends the file name.
  void codex_rollout(const std::string& id, const std::string& text) {
    json::object meta{{"type", "session_meta"}, {"payload", json::object{{"id", id}, {"cwd", "/w"}, {"source", "cli"}}}};
    json::object item{{"type", "UserMessage"},
                      {"content", json::array{json::object{{"type", "text"}, {"text", text}}}}};
    json::object user{{"type", "event_msg"}, {"payload", json::object{{"type", "item_completed"}, {"item", item}}}};
    fs::path file = paths.codex / "sessions" / "2026" / "12" / "31" / ("rollout-2026-12-31T10-00-00-" + id + ".jsonl");
    write_line(file, meta);
    write_line(file, user);
  }

  // Opens the database or creates it, so a second call changes the same file; a test uses this to
  // add a row after the first search.
  void opencode_db(const std::string& sql) {
    fs::create_directories(paths.opencode_db.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(paths.opencode_db.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  std::string topic(const std::string& term) { return term_of(*host->sessions, term).last_topic; }
};

TEST(Topics, EachAgentsRecordsGiveAnEndedTerminalItsTopic) {
  TopicHost h;
  write_line(h.paths.codex / "session_index.jsonl", json::object{{"id", "named-1"}, {"thread_name", "Named thread"}});
  // This thread is in the index and also in a rollout with other text; the topic expected below
  // shows that the index name wins.
  h.codex_rollout("named-1", "not this one");
  h.codex_rollout("rollout-2", "Codex from its rollout\nsecond line");
  write_line(h.paths.claude / "projects" / "-w" / "claude-3.jsonl",
             json::object{{"type", "user"}, {"uuid", "u1"}, {"timestamp", "2026-12-31T10:00:00.000Z"}, {"cwd", "/w"},
                          {"message", json::object{{"content", "Fix the parser"}}}});
  // Only the older layout: asked again with "session".
  h.opencode_db(
      "create table session (id text primary key, title text);"
      "insert into session values ('open4', 'Plan the release\nin steps'), ('open5', 'Other');");

  std::string named = h.ended("codex", "named-1");
  std::string rolled = h.ended("codex", "rollout-2");
  std::string claude = h.ended("claude", "claude-3");
  std::string opencode = h.ended("opencode", "open4");
  LiveTerminals live = h.live();
  run(fill_topics(*h.host, live));

  EXPECT_EQ(h.topic(named), "Named thread");
  EXPECT_EQ(h.topic(rolled), "Codex from its rollout");
  EXPECT_EQ(h.topic(claude), "Fix the parser");
  EXPECT_EQ(h.topic(opencode), "Plan the release");
  // fill_topics must change both places: the saved terminal and the row of the list it was given.
  for (const Term& term : live.terms) EXPECT_EQ(term.last_topic, h.topic(term.id)) << term.id;
}

TEST(Topics, FourSearchesPerListEachTerminalOnceUntilItsPaneLives) {
  TopicHost h;
  h.opencode_db(
      "create table session_v2 (id text primary key, title text);"
      "insert into session_v2 values ('s1', 'One'), ('s2', 'Two'), ('s3', 'Three'), ('s5', 'Five');");
  // Order matters here: bad, s1, s2 and s-missing use searches 1 to 4, which leaves s5 over.
  std::string none = h.ended("opencode", "");
  std::string bad = h.ended("opencode", std::string(101, 'a'));
  std::string first = h.ended("opencode", "s1");
  std::string second = h.ended("opencode", "s2");
  std::string missing = h.ended("opencode", "s-missing");
  std::string fifth = h.ended("opencode", "s5");

  LiveTerminals live = h.live();
  run(fill_topics(*h.host, live));
  // No recorded id counts for nothing; a bad id and a missing row count,
  // so the fifth search waits for the next list.
  EXPECT_EQ(h.topic(first), "One");
  EXPECT_EQ(h.topic(second), "Two");
  EXPECT_EQ(h.topic(fifth), "");
  // A new list starts a new count of four, and the terminals already searched take no place in it,
  // so s5 gets its turn.
  live = h.live();
  run(fill_topics(*h.host, live));
  EXPECT_EQ(h.topic(fifth), "Five");

  // Searched and found nothing: not searched again while the pane stays dead.
  h.opencode_db("insert into session_v2 values ('s-missing', 'Found late');");
  live = h.live();
  run(fill_topics(*h.host, live));
  EXPECT_EQ(h.topic(missing), "");
  EXPECT_EQ(h.topic(none), "");
  EXPECT_EQ(h.topic(bad), "");
}

TEST(Topics, ALiveClaudePaneSavesItsTitlesTopic) {
  TopicHost h;
  // The program sets the pane title with an escape sequence, then loops so that the pane stays
  // alive. The three octal bytes are one UTF-8 sign before the words; the saved topic has neither
  // it nor the space.
  h.script("claude", "claude", "printf '\\033]2;\\342\\234\\263 Fix the parser\\033\\\\'\nwhile :; do sleep 1000; done\n");
  std::string term = h.create("claude");
  // Title and command are waited for separately, since tmux may show one before the other.
  ASSERT_TRUE(testing::eventually([&] { return h.live().panes[term].title.ends_with("Fix the parser"); }));
  ASSERT_TRUE(testing::eventually([&] { return h.live().panes[term].command == "claude"; }));
  LiveTerminals live = h.live();
  run(fill_topics(*h.host, live));
  EXPECT_EQ(h.topic(term), "Fix the parser");
}

}  // namespace
}  // namespace corvanel::daemon
