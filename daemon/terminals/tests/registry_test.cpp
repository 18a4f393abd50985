// The terminal registry and state.json on a temporary home.

#include "daemon/terminals/registry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "daemon/terminals/tests/registry_fixture.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanel::daemon::testing {
namespace {

// The id doubles as the name and no preset is set, so a test fills in only the fields it looks at.
StoredTerm record(std::string id, std::uint64_t created_at, std::string agent = "shell") {
  StoredTerm stored;
  stored.term.id = std::move(id);
  stored.term.name = stored.term.id;
  stored.term.cwd = "/tmp";
  stored.term.agent = std::move(agent);
  stored.term.created_at = created_at;
  return stored;
}

// The registry opens on the first call of home.registry(), which put() and save() make too. A test
// that seeds state.json or tmux sessions for the start to find has to do so before any of these.
class Registry : public ::testing::Test {
 protected:
  // Changes the table in memory only, under its lock; state.json stays as it was until something
  // saves.
  void put(StoredTerm stored) {
    auto table = home.registry().lock_terms();
    table->insert_or_assign(stored.term.id, std::move(stored));
  }
  // The edit touches nothing but returns true, which gets a copy of the table out of change_table;
  // save_copy then writes that copy, and run() waits for the end of it.
  SessionResult<void> save() {
    auto unchanged = [](TermTable&) { return true; };
    std::optional<StateCopy> copy = change_table(home.registry(), unchanged);
    return run(save_copy(home.registry(), std::move(*copy)));
  }
  fs::path state() const { return home.home() / "state.json"; }

  RegistryHome home;
};

TEST_F(Registry, StateFileIsWrittenByteForByte) {
  StoredTerm shell = record("0c41a9e2", 1700000000000);
  shell.term.name = "shell";
  shell.term.cwd = "/home/ana";
  StoredTerm claude = record("7be03f51", 1700000123456, "claude");
  claude.term.name = "Claude Code";
  claude.term.cwd = "/home/ana/site";
  claude.term.marked = true;
  claude.preset = Preset{"opus", "high", "plan"};
  // The later record goes in first, yet the file lists 0c41a9e2 before 7be03f51, so the output
  // does not follow insertion. Ids and creation times both sort this way here.
  put(claude);
  put(shell);
  ASSERT_TRUE(save().ok());
  // Optional fields are left out when they are unset: the shell record has no "marked" and no
  // "preset". The text ends at the bracket, without a newline.
  EXPECT_EQ(read_file(state()),
            "[\n"
            "  {\n"
            "    \"id\": \"0c41a9e2\",\n"
            "    \"name\": \"shell\",\n"
            "    \"cwd\": \"/home/ana\",\n"
            "    \"agent\": \"shell\",\n"
            "    \"createdAt\": 1700000000000\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"7be03f51\",\n"
            "    \"name\": \"Claude Code\",\n"
            "    \"cwd\": \"/home/ana/site\",\n"
            "    \"agent\": \"claude\",\n"
            "    \"createdAt\": 1700000123456,\n"
            "    \"marked\": true,\n"
            "    \"preset\": {\n"
            "      \"model\": \"opus\",\n"
            "      \"effort\": \"high\",\n"
            "      \"permission\": \"plan\"\n"
            "    }\n"
            "  }\n"
            "]");
  struct stat info {};
  // Only the owner may read or write the file.
  ASSERT_EQ(::stat(state().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Read back at the next start, the same records come out.
  auto reopened = home.open();
  // This second registry is separate from the one the fixture holds, so the records it knows can
  // only have come from the file.
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(find_terminal(**reopened, "7be03f51"), claude.term);
  EXPECT_EQ(pending_preset(**reopened, "7be03f51"), claude.preset);
}

// The fixture does not create the home folder, so this also covers a first start in which the
// folder has to be made.
TEST_F(Registry, EmptyTableIsAnEmptyArray) {
  ASSERT_TRUE(save().ok());
  EXPECT_EQ(read_file(state()), "[]");
  EXPECT_EQ(read_file(home.home() / "tmux.conf"), kTmuxConf);
}

// The seeded text lacks its closing bracket, so it cannot be parsed. The sessions are started
// before the registry opens, because the rebuild happens during the opening.
TEST_F(Registry, DamagedStateIsRebuiltFromTheLiveSessions) {
  fs::create_directories(home.home());
  write_file(state(), "[{\"id\": 1}");
  fs::path proj = home.folder("proj");
  // The bar is also the separator in the session lines that session_from_tmux takes apart, so a
  // folder name that holds one must not be cut short.
  fs::path other = home.folder("a|b");
  home.tmux({"new-session", "-d", "-s", "p-1a2b3c4d", "-c", proj.string()});
  home.tmux({"new-session", "-d", "-s", "p-5e6f7a8b", "-c", other.string()});
  home.tmux({"new-session", "-d", "-s", "main"});

  Sessions& registry = home.registry();
  auto first = find_terminal(registry, "1a2b3c4d");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "proj");
  EXPECT_EQ(first->cwd, proj.string());
  EXPECT_EQ(first->agent, "shell");
  EXPECT_GT(first->created_at, 0u);
  // tmux reports creation in whole seconds and the record keeps milliseconds, so the last three
  // digits are zero: 1700000000 becomes 1700000000000.
  EXPECT_EQ(first->created_at % 1000, 0u);
  EXPECT_EQ(term_of(registry, "5e6f7a8b").name, "a|b");
  // The session "main" lacks the p- prefix and is left out.
  EXPECT_EQ(registry.lock_terms()->size(), 2u);

  // The unreadable bytes are kept unchanged under the second name, while state.json itself now
  // holds the rebuilt table.
  EXPECT_EQ(read_file(home.home() / "state.json.damaged"), "[{\"id\": 1}");
  std::string rewritten = read_file(state());
  EXPECT_NE(rewritten.find("\"1a2b3c4d\""), std::string::npos);
  EXPECT_NE(rewritten.find("\"5e6f7a8b\""), std::string::npos);
}

TEST_F(Registry, DamagedStateThatCannotBeSetAsideIsNeverOverwritten) {
  // A folder with something in it at the target path keeps the damaged file from being moved
  // there.
  fs::create_directories(home.home() / "state.json.damaged" / "in-the-way");
  write_file(state(), "not json");
  home.tmux({"new-session", "-d", "-s", "p-1a2b3c4d", "-c", home.folder("proj").string()});

  Sessions& registry = home.registry();
  // The start still succeeds and the live session is known in memory; only writing is held back,
  // as the next line shows.
  EXPECT_TRUE(find_terminal(registry, "1a2b3c4d"));
  EXPECT_EQ(read_file(state()), "not json");

  // A save must not replace bytes that have no copy elsewhere, so the rename fails as a whole
  // instead of changing only the memory.
  auto renamed = run(rename_terminal(registry, "1a2b3c4d", "kept"));
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error().kind, SessionError::Kind::Io);
  EXPECT_EQ(read_file(state()), "not json");
  EXPECT_EQ(term_of(registry, "1a2b3c4d").name, "proj");  // memory follows the file

  // Once the way is clear the old bytes are kept aside and the table saved.
  fs::remove_all(home.home() / "state.json.damaged");
  // The setting aside is tried again by the save itself, so no restart is needed once the obstacle
  // is gone.
  ASSERT_TRUE(run(rename_terminal(registry, "1a2b3c4d", "saved")).ok());
  EXPECT_EQ(read_file(home.home() / "state.json.damaged"), "not json");
  EXPECT_NE(read_file(state()).find("\"saved\""), std::string::npos);
}

// One session has a record and one has none. The first must keep its saved fields, and only the
// second gets fields derived from tmux.
TEST_F(Registry, SessionsThatNoRecordNamesAreAdoptedAtStart) {
  fs::create_directories(home.home());
  StoredTerm saved = record("0c41a9e2", 5);
  saved.term.name = "named";
  saved.term.cwd = home.folder("saved").string();
  write_file(state(), records::write_state({saved}));
  fs::path proj = home.folder("proj");
  home.tmux({"new-session", "-d", "-s", "p-0c41a9e2", "-c", saved.term.cwd});
  home.tmux({"new-session", "-d", "-s", "p-1a2b3c4d", "-c", proj.string()});  // its save never happened
  home.tmux({"new-session", "-d", "-s", "main"});

  Sessions& registry = home.registry();
  // The saved name "named" and creation time 5 survive, although the live session would give the
  // name "saved" and a current time.
  EXPECT_EQ(term_of(registry, "0c41a9e2"), saved.term);
  Term adopted = term_of(registry, "1a2b3c4d");
  EXPECT_EQ(adopted.name, "proj");
  EXPECT_EQ(adopted.cwd, proj.string());
  EXPECT_EQ(adopted.agent, "shell");
  EXPECT_EQ(registry.lock_terms()->size(), 2u);
  EXPECT_FALSE(fs::exists(home.home() / "state.json.damaged"));

  // Saved, so the next start reads it from the file.
  auto text = records::read_state(read_file(state()));
  ASSERT_TRUE(text.ok()) << text.error().message;
  ASSERT_EQ(text->size(), 2u);
  // The saved record comes first, which fits both its smaller id and its far earlier creation
  // time.
  EXPECT_EQ((*text)[0], saved);
  EXPECT_EQ((*text)[1].term, adopted);
}

// A missing state.json counts as an empty table, not as a failure, and the adopted session is
// written out at once.
TEST_F(Registry, SessionsAreAdoptedWhenNoStateFileExists) {
  home.tmux({"new-session", "-d", "-s", "p-1a2b3c4d", "-c", home.folder("proj").string()});
  EXPECT_EQ(term_of(home.registry(), "1a2b3c4d").name, "proj");
  EXPECT_NE(read_file(state()).find("\"1a2b3c4d\""), std::string::npos);
}

TEST_F(Registry, TemporaryFilesOfInterruptedWritesAreRemovedAtStart) {
  fs::create_directories(home.home() / "keys");
  // The child exits at once, which gives the number of a process that really existed and has
  // ended.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Until it is waited for, the child remains as a zombie and its id is still taken.
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  std::string dead = std::to_string(gone), own = std::to_string(getpid());
  // A leftover is recognised by the form .tmp-<process id>-<number> and removed only if that
  // process has gone. The second number may be as large as 64 bits allow, as in the second row.
  const struct {
    std::string name;
    bool kept;
  } files[] = {
      {".tmp-" + dead + "-123", false},
      {".tmp-" + dead + "-18446744073709551615", false},
      {".tmp-" + own + "-5", true},  // a write of this process may be under way
      {".tmp-1-7", true},            // its writer still runs
      {".tmp-" + dead, true},        // not a name writes leave
      {".tmp-x-1", true},
      {"tmp-" + dead + "-1", true},
      {"keys/.tmp-" + dead + "-9", true},  // only the home folder itself
  };
  for (const auto& f : files) write_file(home.home() / f.name, "partial");

  ::testing::internal::CaptureStderr();
  home.registry();
  std::string logged = ::testing::internal::GetCapturedStderr();
  for (const auto& f : files) EXPECT_EQ(fs::exists(home.home() / f.name), f.kept) << f.name;
  // Each start that removes a leftover says so on stderr with the full path; one of the removed
  // files stands for both here.
  EXPECT_NE(logged.find((home.home() / (".tmp-" + dead + "-123")).string()), std::string::npos) << logged;
}

// A record may outlive its tmux session, so the start must neither drop it nor clear its fields.
// The seed is laid out just as the writer would do it, so equal bytes do not tell a skipped write
// from an identical one.
TEST_F(Registry, SavedRecordWithoutASessionStaysAsItIs) {
  fs::create_directories(home.home());
  std::string text =
      "[\n  {\n    \"id\": \"0c41a9e2\",\n    \"name\": \"gone\",\n    \"cwd\": \"/\",\n"
      "    \"agent\": \"codex\",\n    \"createdAt\": 5,\n    \"marked\": true\n  }\n]";
  write_file(state(), text);
  EXPECT_EQ(term_of(home.registry(), "0c41a9e2").name, "gone");
  EXPECT_EQ(read_file(state()), text);
  EXPECT_FALSE(fs::exists(home.home() / "state.json.damaged"));
}

TEST_F(Registry, UnreadableStateStopsTheStart) {
  // A folder in place of the file makes reading fail even for root, which permission bits would
  // not. Unlike damaged text, a file that cannot be read is not rebuilt from the sessions: opening
  // fails.
  fs::create_directories(state());
  auto opened = home.open();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, SessionError::Kind::Io);
}

TEST_F(Registry, RenameCleansTheName) {
  put(record("0c41a9e2", 1));
  Sessions& registry = home.registry();
  EXPECT_EQ(run(rename_terminal(registry, "0c41a9e2", "  ")).error(), SessionError::tmux("a terminal needs a name"));
  EXPECT_EQ(run(rename_terminal(registry, "0c41a9e2", " \x01\t\x7f ")).error(),
            SessionError::tmux("a terminal needs a name"));
  // The id is looked up before the name is judged: an empty name for an unknown terminal reports
  // the terminal, not the name.
  EXPECT_EQ(run(rename_terminal(registry, "ffffffff", "")).error(), SessionError::no_such_term("ffffffff"));

  // Control characters are removed, blanks are trimmed, the rest is cut to 80 and the end trimmed
  // again. For 79 c's followed by " d" the cut keeps the blank as the 80th character, and the last
  // trim leaves 79. A byte that is not UTF-8 becomes U+FFFD. The second row splits its literal
  // because "\x85" would otherwise take the following e as another hex digit.
  const struct {
    std::string given;
    std::string kept;
  } cases[] = {
      {std::string(100, 'a'), std::string(80, 'a')},
      {" my\tsh\xC2\x85" "ell\x7f ", "myshell"},
      {"caf\xC3\xA9 \xC2\xB7 x", "caf\xC3\xA9 \xC2\xB7 x"},
      // Control characters go before the trim, so none shields a blank.
      {"\x01 x ", "x"},
      {" x \x01", "x"},
      {"\x1b \xC2\xA0x\xE3\x80\x80\xC2\x9F", "x"},
      {"\xC2\x9F a b \x7f", "a b"},
      // White space before the cut does not count, and after it is trimmed.
      {"   " + std::string(80, 'b'), std::string(80, 'b')},
      {std::string(79, 'c') + " d", std::string(79, 'c')},
      {"n\xFF", "n\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(run(rename_terminal(registry, "0c41a9e2", c.given)).ok()) << c.given;
    EXPECT_EQ(term_of(registry, "0c41a9e2").name, c.kept) << c.given;
  }
  ASSERT_TRUE(run(rename_terminal(registry, "0c41a9e2", "caf\xC3\xA9")).ok());
  EXPECT_NE(read_file(state()).find("caf\xC3\xA9"), std::string::npos);
}

TEST_F(Registry, RenameThatCannotBeSavedKeepsTheOldName) {
  StoredTerm stored = record("0c41a9e2", 1);
  stored.term.name = "old";
  put(stored);
  ASSERT_TRUE(save().ok());
  // Not even root can replace a folder that holds a file with a file.
  fs::remove(state());
  fs::create_directories(state() / "in-the-way");

  ::testing::internal::CaptureStderr();
  auto renamed = run(rename_terminal(home.registry(), "0c41a9e2", "new"));
  std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error().kind, SessionError::Kind::Io);
  std::string text = display_session_error(renamed.error());
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the system's own reason after the colon open.
  EXPECT_EQ(text.rfind("cannot write " + state().string() + ": ", 0), 0u) << text;
  // The caller and the log get the same text.
  EXPECT_NE(logged.find(text), std::string::npos) << logged;
  // The new name must not stay in memory when the file did not take it, or the two would differ
  // until the next save.
  EXPECT_EQ(term_of(home.registry(), "0c41a9e2").name, "old");

  fs::remove_all(state());
  // The same rename works once the path is free, so a failed save leaves nothing behind that
  // blocks later ones.
  ASSERT_TRUE(run(rename_terminal(home.registry(), "0c41a9e2", "new")).ok());
  EXPECT_NE(read_file(state()).find("\"new\""), std::string::npos);
}

// One thread runs both tasks, and the rename is queued first. If it wrote the file on that thread
// without suspending, its result would already be there when the second task gets its turn.
TEST_F(Registry, ASaveDoesNotHoldUpAnotherTaskOnTheSameThread) {
  // Large enough that writing it takes a while.
  for (int i = 0; i < 20000; ++i) put(record("a" + std::to_string(1000000 + i), i));
  ASSERT_TRUE(save().ok());
  const struct {
    const char* what;
    bool fails;
  } cases[] = {{"a save that is written", false}, {"a save that fails", true}};
  for (const auto& c : cases) {
    if (c.fails) {
      fs::remove(state());
      // The failing case puts a filled folder where the file belongs; the error has to arrive
      // without blocking the thread either.
      fs::create_directories(state() / "in-the-way");
    }
    boost::asio::io_context io;
    std::optional<SessionResult<void>> renamed;
    bool answered_before_other = false;
    spawn_into(io, rename_terminal(home.registry(), "a1000000", c.what), renamed);
    auto other = [&]() -> boost::asio::awaitable<void> {
      // Records only whether the rename had finished by now; the checks follow after io.run(),
      // when both tasks are done.
      answered_before_other = renamed.has_value();
      co_return;
    };
    boost::asio::co_spawn(io, other(), boost::asio::detached);
    io.run();
    ASSERT_TRUE(renamed) << c.what;
    EXPECT_FALSE(answered_before_other) << c.what;
    EXPECT_EQ(renamed->ok(), !c.fails) << c.what;
  }
}

TEST_F(Registry, ConcurrentRenamesAndTopicsLeaveOnDiskWhatMemoryHolds) {
  const std::string ids[] = {"0000000a", "0000000b", "0000000c"};
  for (const std::string& id : ids) put(record(id, 1));
  Sessions& registry = home.registry();
  boost::asio::io_context io;
  std::atomic<int> answered = 0, failed = 0;
  // The id and name are taken by value because the coroutine first runs after the loop iteration
  // that made them has ended. The counters may be references, since the threads are joined before
  // they go out of scope.
  auto rename = [](Sessions& registry, std::string id, std::string name, std::atomic<int>& answered,
                   std::atomic<int>& failed) -> boost::asio::awaitable<void> {
    auto renamed = co_await rename_terminal(registry, id, name);
    ++answered;
    if (!renamed) ++failed;
  };
  for (int round = 0; round < 40; ++round) {
    for (const std::string& id : ids) {
      // Sizes that vary, so some writes take longer than others.
      std::string name = id + "-" + std::to_string(round) + std::string(round % 7 * 9, 'x');
      // The longest name has 8 + 1 + 2 + 54 = 65 characters, below the cut at 80, so names reach
      // the table whole.
      boost::asio::co_spawn(io, rename(registry, id, std::move(name), answered, failed), boost::asio::detached);
      // Not held back by the renames, so these saves do overtake each other.
      std::string topic = "topic-" + std::to_string(round) + std::string(round % 5 * 4000, 't');
      boost::asio::co_spawn(io, set_last_topic(registry, id, topic), boost::asio::detached);
    }
  }
  std::vector<std::thread> threads;
  // All 240 tasks are queued before the first thread starts, so the four threads compete from the
  // beginning. Each run() returns when no work is left, and the joins below therefore wait for the
  // last save.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
  for (auto& thread : threads) thread.join();
  // 40 rounds of 3 terminals make 120 renames, and each must be answered.
  EXPECT_EQ(answered, 120);
  EXPECT_EQ(failed, 0);

  auto on_disk = records::read_state(read_file(state()));
  ASSERT_TRUE(on_disk.ok()) << on_disk.error().message;
  ASSERT_EQ(on_disk->size(), 3u);
  // Which rename or topic comes last is up to the threads, so the file is compared with memory and
  // not with a fixed value. An older copy written over a newer one would show up here.
  for (const StoredTerm& stored : *on_disk) EXPECT_EQ(stored.term, term_of(registry, stored.term.id));
}

TEST_F(Registry, ConversationSettersEndThePresetAndSaveOnlyOnChange) {
  StoredTerm stored = record("0c41a9e2", 1, "claude");
  stored.term.last_topic = "old";
  stored.preset = Preset{"m", "e", "p"};
  put(stored);
  Sessions& registry = home.registry();

  // Going from "old" to an empty topic is a change and is saved, but an empty topic does not count
  // as a conversation, so the preset stays pending.
  run(set_last_topic(registry, "0c41a9e2", ""));
  ASSERT_TRUE(fs::exists(state()));
  EXPECT_EQ(pending_preset(registry, "0c41a9e2"), stored.preset);

  // With the file out of the way, its return would give away a save. The calls below set values
  // that are already there or name an unknown terminal.
  fs::remove(state());
  run(set_last_topic(registry, "0c41a9e2", ""));
  run(set_last_session(registry, "0c41a9e2", ""));
  run(set_agent_session(registry, "0c41a9e2", ""));
  run(set_last_topic(registry, "ffffffff", "x"));
  EXPECT_FALSE(fs::exists(state()));

  run(set_last_topic(registry, "0c41a9e2", "topic"));
  EXPECT_EQ(pending_preset(registry, "0c41a9e2"), std::nullopt);  // a topic counts as a conversation
  {
    auto table = registry.lock_terms();
    // The topic only hides the preset from pending_preset; the record still carries it. The inner
    // block releases the table before the next setter changes it.
    EXPECT_TRUE(table->at("0c41a9e2").preset.has_value());
  }
  // A new session clears the topic of the previous one and removes the preset from the record for
  // good.
  run(set_last_session(registry, "0c41a9e2", "s1"));
  Term term = term_of(registry, "0c41a9e2");
  EXPECT_EQ(term.last_session, "s1");
  EXPECT_EQ(term.last_topic, "");
  {
    auto table = registry.lock_terms();
    EXPECT_FALSE(table->at("0c41a9e2").preset.has_value());
  }
  run(set_agent_session(registry, "0c41a9e2", "a1"));
  EXPECT_EQ(term_of(registry, "0c41a9e2").agent_session, "a1");
  EXPECT_NE(read_file(state()).find("\"agentSession\": \"a1\""), std::string::npos);
}

TEST_F(Registry, CommandStartedLooksAtTheMarkerOfMarkedTerminalsOnly) {
  StoredTerm marked = record("0000000a", 1, "codex");
  marked.term.marked = true;
  put(marked);
  put(record("0000000b", 2));
  Sessions& registry = home.registry();
  // No marker exists yet, so the marked terminal has not started its command. An unmarked terminal
  // and an unknown id count as started without one.
  EXPECT_FALSE(command_started(registry, "0000000a"));
  EXPECT_TRUE(command_started(registry, "0000000b"));
  EXPECT_TRUE(command_started(registry, "ffffffff"));
  fs::create_directories(home.home() / "started");
  write_file(started_marker(home.home(), "0000000a"), "\n");
  // Nothing but the file has changed since the first call, so the answer comes from the disk each
  // time and is not remembered.
  EXPECT_TRUE(command_started(registry, "0000000a"));
}

TEST_F(Registry, AgentNamesPutShellFirstThenTheKnownAgentsInByteOrder) {
  Sessions& registry = home.registry();
  EXPECT_EQ(agent_names(registry), std::vector<std::string>{"shell"});
  // The commands are set out of order on purpose; the list must come back sorted behind "shell".
  registry.set_start_command("opencode", "opencode");
  registry.set_start_command("claude", "claude");
  registry.set_start_command("codex", "codex");
  EXPECT_EQ(agent_names(registry), (std::vector<std::string>{"shell", "claude", "codex", "opencode"}));
  // A start command alone does not bring a sign-in command; that arrives with know_agents.
  EXPECT_EQ(registry.sign_in_command("claude"), std::nullopt) << "before the agents are known";
  registry.know_agents({{"claude", KnownAgent{.display_name = "Claude Code", .sign_in_command = "claude auth login"}}});
  EXPECT_EQ(registry.sign_in_command("claude"), "claude auth login");
  EXPECT_EQ(registry.sign_in_command("shell"), std::nullopt);
  EXPECT_EQ(registry.display_name("claude"), "Claude Code");
  // A name that is not among the known agents is shown as it is.
  EXPECT_EQ(registry.display_name("robot"), "robot");
}

TEST(RegistryNames, DefaultNameIsTheFolderWithTheAgentInFront) {
  // A slash at the end is ignored, and both "/" and an empty folder give "/". Without an agent the
  // middle dot is left out as well.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"/home/u/proj/", "", "proj"},
      {"/", "Codex", "Codex \u00B7 /"},
      {"/srv/x", "robot", "robot \u00B7 x"},
      {"/home/u/proj", "Claude Code", "Claude Code \u00B7 proj"},
      {"", "", "/"},
  };
  for (const auto& [folder, agent, name] : cases) EXPECT_EQ(default_terminal_name(folder, agent), name);
}

TEST(RegistryNames, NewIdsHaveTheirFormAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string id = new_terminal_id();
    ASSERT_EQ(id.size(), 8u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(id);
  }
  // Ids are random, so a repeat is possible though very unlikely; the bound tolerates up to three
  // among the 64.
  EXPECT_GT(seen.size(), 60u);
}

// A line is p-<id>|<seconds>|<folder>, and only the first two bars separate. The name drops the
// slash at the end of the folder, while cwd keeps it.
TEST(RegistrySessions, SessionLinesFromTmux) {
  auto line = session_from_tmux("p-1a2b3c4d|1700000000|/home/u/proj/");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->id, "1a2b3c4d");
  EXPECT_EQ(line->name, "proj");
  EXPECT_EQ(line->cwd, "/home/u/proj/");
  EXPECT_EQ(line->created_at, 1700000000000u);
  EXPECT_EQ(session_from_tmux("p-x|17|/")->name, "/");
  EXPECT_EQ(session_from_tmux("p-x|17|/a|b")->cwd, "/a|b");
  EXPECT_EQ(session_from_tmux("p-x|17|/a|b")->name, "a|b");
  // An empty id and a plus sign before the seconds are both accepted.
  EXPECT_EQ(session_from_tmux("p-|+17|/")->id, "");
  // Skipped are a session without the prefix, a time that is no number, and lines with fields
  // missing.
  for (std::string_view skipped : {"main|1700000000|/home/u", "p-x|abc|/tmp", "p-x|17", "p-x", ""}) {
    EXPECT_FALSE(session_from_tmux(skipped)) << skipped;
  }
}

TEST(RegistryReceipts, RemovesAWholeFolderAndIgnoresAMissingOne) {
  corvanel::testing::TempFolder temp{"receipts"};
  fs::path root = temp.path() / "receipts";
  fs::create_directories(root / "a" / "b");
  write_file(root / "a" / "b" / "c", "x");
  remove_receipts_folder(root);
  EXPECT_FALSE(fs::exists(root));
  ::testing::internal::CaptureStderr();
  // The folder is already gone, which is the outcome wanted, so nothing may be logged.
  remove_receipts_folder(root);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace corvanel::daemon::testing
