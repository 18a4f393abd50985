// The control operations on a real private tmux server.

#include "daemon/requests/dispatch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <boost/json.hpp>

#include "daemon/agent_io/agent_memory.hpp"
#include "daemon/agent_io/terminal_list.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/requests/request_services.hpp"
#include "daemon/requests/tick.hpp"
#include "daemon/terminals/tests/registry_fixture.hpp"

namespace corvanel::daemon::testing {
namespace {

namespace json = boost::json;

// Each test gets its own home, registry and host, and talks to the host through dispatch_op as a
// client's request would. terms listens beside it, so a test can compare an answer with the event
// published for it.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sessions = home.open();
    // A fatal failure in SetUp skips the test body, so no test runs with a null host.
    ASSERT_TRUE(sessions) << display_session_error(sessions.error());
    host = new_host_context(std::move(*sessions), load_agent_memory(memory_path()));
    // Subscribed before the first operation, so that the event of a test's first create is not
    // missed.
    terms = std::make_unique<EventFeed::Receiver>(host->terms_feed.subscribe());
  }

  // Passes false as the last argument, which makes a list do upkeep as well; the one test that
  // needs a viewer's list calls dispatch_op itself with true.
  OpResult call(records::Request request) { return run(dispatch_op(request, host, false)); }

  OpResult op(std::string name, std::string term = "") {
    records::Request request;
    request.op = std::move(name);
    request.term = std::move(term);
    return call(std::move(request));
  }

  // The id of a new shell terminal.
  std::string create_shell() {
    // No agent is named; the list test shows that this gives a "shell" terminal.
    records::Request request;
    request.op = "create";
    request.cwd = home.folder("work").string();
    request.cols = 80;
    request.rows = 24;
    auto made = call(request);
    EXPECT_TRUE(made) << made.error().message;
    // An empty id stands for a failed create, since ASSERT cannot be used in a function that
    // returns a value.
    if (!made) return {};
    return std::string(made->at("id").as_string());
  }

  // The ids of the newest `terms` event, when one came since the last look.
  std::optional<std::vector<std::string>> terms_event() {
    // No event and an event with no terminals are different results: nullopt here, an empty vector
    // after the last terminal was killed. Reading takes the event, so a bare call to this method
    // also serves to clear old news before the step under test.
    if (!terms->has_news()) return std::nullopt;
    json::value event = json::parse(terms->take());
    std::vector<std::string> ids;
    for (const auto& row : event.at("terms").as_array()) ids.emplace_back(row.at("id").as_string());
    return ids;
  }

  fs::path memory_path() const { return home.home() / "status.json"; }

  // Gives the terminal a status and a full record, as its agent's reports would.
  void give_agent_records(const std::string& id) {
    TermStatus working;
    working.state = AgentState::working;
    // The status goes through its own setter, outside the block that locks the mutex by hand. That
    // block ends before save_agent_memory, so the lock is not held while the host is saved.
    set_terminal_status(host->terminals, id, working, false);
    {
      std::lock_guard lock(host->terminals.mutex);
      // Every field set here differs from its value in a fresh record, so the later checks can
      // tell a record that was reset from one that was left over.
      TerminalRecord& record = host->terminals.value.of(id);
      record.reporter = "claude";
      record.codex.busy = true;
      record.opencode = OpencodeState{.children = {"c1"}, .session = "s1"};
      record.busy_at_start = true;
      record.announced = AnnouncedState{"working", 1};
    }
    save_agent_memory(*host);
  }

  RegistryHome home;
  std::shared_ptr<HostContext> host;
  std::unique_ptr<EventFeed::Receiver> terms;
};

// The whole name must match, with case and spaces: "Hello" and "hello " are near misses of a real
// operation. "queue" is refused too, although hello has a field of that name.
TEST_F(Dispatch, OnlyExactNamesAreOperations) {
  for (const char* name : {"Hello", "hello ", "", "queue", "push", "away", "local", "say "}) {
    auto answer = op(name);
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error().message, "unknown op") << name;
  }
}

TEST_F(Dispatch, HelloTellsWhatThisComputerOffers) {
  auto hello = op("hello");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->at("proto"), 1);
  EXPECT_EQ(hello->at("long"), true);
  EXPECT_EQ(hello->at("queue"), true);
  EXPECT_EQ(hello->at("agents"), json::parse(R"(["shell"])"));
  EXPECT_EQ(hello->at("relays"), json::array());
  // The name depends on the computer that runs the test, so it is compared with the function's own
  // result and not with a fixed text.
  std::string name = run(host_display_name());
  EXPECT_EQ(hello->at("host").as_string(), name);
  EXPECT_FALSE(name.ends_with(".local"));
}

// Space around the output goes first, then each ".local" at the end: "box.local.local" becomes
// "box". What is left empty becomes "computer", as for ".local" alone. In "local.lan" the word is
// not at the end and stays.
TEST(HostName, LocalEndsAndBlankOutput) {
  EXPECT_EQ(host_name_from("box.local.local\n"), "box");
  EXPECT_EQ(host_name_from("  studio \n"), "studio");
  EXPECT_EQ(host_name_from(" \n\t"), "computer");
  EXPECT_EQ(host_name_from(".local"), "computer");
  EXPECT_EQ(host_name_from("local.lan"), "local.lan");
}

TEST_F(Dispatch, CreateListRenameKillEachPublishBeforeAnswering) {
  std::string id = create_shell();
  ASSERT_FALSE(id.empty());
  // Read without waiting: the event must already be there when the operation answers. The same
  // holds after rename and kill below.
  EXPECT_EQ(terms_event(), (std::vector<std::string>{id}));

  auto list = op("list");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->as_array().size(), 1u);
  const json::object& row = list->as_array()[0].as_object();
  EXPECT_EQ(row.at("agent"), "shell");
  EXPECT_EQ(row.at("running"), true);
  EXPECT_EQ(row.at("status").at("state"), "idle");

  records::Request rename;
  rename.op = "rename";
  rename.term = id;
  // The spaces at both ends are dropped before the name is saved, while the one inside stays.
  rename.name = "  build box ";
  auto renamed = call(rename);
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_TRUE(renamed->is_null());
  ASSERT_TRUE(terms_event());
  EXPECT_EQ(find_terminal(*host->sessions, id)->name, "build box");

  (void)size_hold_for(*host, id);  // as a viewer's stream makes it
  auto killed = op("kill", id);
  ASSERT_TRUE(killed) << killed.error().message;
  // An empty vector, not nullopt: the kill did publish, and its event lists no terminals.
  EXPECT_EQ(terms_event(), std::vector<std::string>{});
  EXPECT_FALSE(home.has_session(id));
  EXPECT_TRUE(host->terminals.value.by_id.empty());  // nothing is kept for a killed terminal
  EXPECT_EQ(op("list")->as_array().size(), 0u);

  // Killing is not repeatable; the second request fails by name because the registry no longer has
  // the id.
  auto again = op("kill", id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "no such terminal: " + id);
}

// Runs the same checks for two ways a terminal can go: by a kill request, and by vanishing from
// tmux and the registry until upkeep notices. In both, whatever asks for the id later must get new
// records.
TEST_F(Dispatch, AGoneTerminalLeavesNothingBehindAndItsIdStartsFresh) {
  struct Case {
    std::string way;
    std::function<void(const std::string&)> remove;
  };
  const std::vector<Case> cases = {
      {"killed", [this](const std::string& id) { ASSERT_TRUE(op("kill", id)); }},
      {"no longer in the registry at upkeep",
       [this](const std::string& id) {
         // Takes the terminal away without the host's help, from tmux and from the registry, so
         // that its record in host->terminals is left behind. The list with true must leave that
         // record alone; the plain list after it must drop it.
         home.tmux({"kill-session", "-t", "=p-" + id});
         host->sessions->lock_terms()->erase(id);
         records::Request list;
         list.op = "list";
         ASSERT_TRUE(run(dispatch_op(list, host, true)));
         EXPECT_NE(host->terminals.value.find(id), nullptr) << "a viewer's list keeps every record";
         ASSERT_TRUE(op("list"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    std::string id = create_shell();
    // A second terminal with the same records shows that cleaning up touches just the one that
    // went.
    std::string other = create_shell();
    give_agent_records(id);
    give_agent_records(other);
    // The lock stays held through the removal, as by a send still under way. held must live to the
    // end of the round, or the try_lock below would succeed for the wrong reason.
    auto lock = send_lock_for(*host, id);
    auto held = lock->try_lock();
    ASSERT_TRUE(held);
    auto hold = size_hold_for(*host, id);
    // true is the value a new hold does not start with, which lets the check of the new hold below
    // tell the two apart.
    hold->send(true);
    // status.json is written on the blocking pool.
    ASSERT_TRUE(eventually([&] { return read_file(memory_path()).find(id) != std::string::npos; }));

    c.remove(id);

    // Has to come before send_lock_for and size_hold_for are called again, since those make a new
    // record for the id.
    EXPECT_EQ(host->terminals.value.find(id), nullptr);
    EXPECT_EQ(snapshot_statuses(host->terminals).count(id), 0u);
    std::string saved;
    // Both conditions are needed: an empty or unreadable file would also lack the removed id, but
    // it would not hold the other one.
    EXPECT_TRUE(eventually([&] {
      saved = read_file(memory_path());
      return saved.find(id) == std::string::npos && saved.find(other) != std::string::npos;
    })) << saved;
    ASSERT_NE(host->terminals.value.find(other), nullptr);
    EXPECT_EQ(host->terminals.value.find(other)->reporter, "claude");

    EXPECT_FALSE(lock->try_lock()) << "the holder keeps the lock";
    // A new lock object, free although the old one is still held, so an unfinished send to the old
    // terminal cannot block a new terminal with the same id.
    auto fresh_lock = send_lock_for(*host, id);
    EXPECT_TRUE(fresh_lock->try_lock());
    EXPECT_FALSE(size_hold_for(*host, id)->borrow());
    // The pointer is not null here, because the two calls above have just made the record again.
    const TerminalRecord& fresh = *host->terminals.value.find(id);
    EXPECT_EQ(fresh.reporter, "");
    EXPECT_FALSE(fresh.codex.busy);
    EXPECT_FALSE(fresh.busy_at_start);
    EXPECT_EQ(fresh.opencode, std::nullopt);
    EXPECT_EQ(fresh.announced, std::nullopt);
    EXPECT_EQ(terminal_status(host->terminals, id).state, AgentState::idle);
  }
}

// The operation reports the failed save, yet the terminal is gone everywhere else: from the event,
// from tmux and from the host's records. A failed kill therefore does not mean that the terminal
// is still there.
TEST_F(Dispatch, KillThatCannotBeSavedForgetsTheTerminalAndNamesTheFile) {
  std::string id = create_shell();
  ASSERT_FALSE(id.empty());
  // Takes the event of the create, so that the one read after the kill is the kill's own.
  ASSERT_TRUE(terms_event());
  std::filesystem::path state = home.home() / "state.json";
  std::filesystem::remove(state);
  // Not even root can replace a folder that holds a file with a file.
  std::filesystem::create_directories(state / "in-the-way");

  give_agent_records(id);
  auto killed = op("kill", id);
  ASSERT_FALSE(killed);
  // rfind from position 0 with result 0 means "starts with". The system's reason after the colon
  // is left open.
  EXPECT_EQ(killed.error().message.rfind("cannot write " + state.string() + ": ", 0), 0u) << killed.error().message;
  EXPECT_EQ(terms_event(), std::vector<std::string>{});
  EXPECT_FALSE(home.has_session(id));
  EXPECT_EQ(host->terminals.value.find(id), nullptr);
}

TEST_F(Dispatch, SeenResetsOnlyFinishedTurns) {
  std::string id = create_shell();
  // Clears the event of the create; otherwise the check that an idle terminal sends none would
  // fail.
  terms_event();
  ASSERT_TRUE(op("seen", id));
  EXPECT_FALSE(terms_event()) << "an idle terminal sends no event";
  // A finished turn is the state that seen acts on: done becomes idle, and viewers are told by an
  // event.
  TermStatus done;
  done.state = AgentState::done;
  set_terminal_status(host->terminals, id, done, false);
  ASSERT_TRUE(op("seen", id));
  EXPECT_EQ(terminal_status(host->terminals, id).state, AgentState::idle);
  EXPECT_TRUE(terms_event());
}

TEST_F(Dispatch, ReviveStartsAnEndedTerminalAgainAndLeavesALiveOneAlone) {
  std::string id = create_shell();
  records::Request revive;
  revive.op = "revive";
  revive.term = id;
  terms_event();
  ASSERT_TRUE(call(revive));
  EXPECT_FALSE(terms_event()) << "a live terminal is not started again";

  // Ends the session in tmux but keeps the registry entry, which is what revive needs to start the
  // terminal again.
  home.tmux({"kill-session", "-t", "=p-" + id});
  give_agent_records(id);
  // Taken before the revive, to check afterwards that the record still has the same lock object.
  // Unlike after a kill, a sender from before the revive and one from after it still exclude each
  // other.
  auto lock = send_lock_for(*host, id);
  auto revived = call(revive);
  ASSERT_TRUE(revived) << revived.error().message;
  EXPECT_TRUE(home.has_session(id));
  EXPECT_TRUE(terms_event());
  // The last run's records go, but for the agent that reported from it.
  const TerminalRecord& record = *host->terminals.value.find(id);
  EXPECT_EQ(record.reporter, "claude");
  EXPECT_FALSE(record.codex.busy);
  EXPECT_EQ(record.opencode, std::nullopt);
  EXPECT_FALSE(record.busy_at_start);
  EXPECT_EQ(record.send_lock, lock);
  EXPECT_EQ(terminal_status(host->terminals, id).state, AgentState::idle);

  revive.term = "nothere1";
  EXPECT_EQ(call(revive).error().message, "no such terminal: nothere1");
  // Create with the agent "again" and no terminal id has nothing to start again and answers that
  // the terminal was closed, not that it is unknown.
  records::Request again;
  again.op = "create";
  again.agent = "again";
  EXPECT_EQ(call(again).error().message, "the terminal was closed");
}

TEST_F(Dispatch, CreateConfiguredChecksBeforeCreating) {
  struct Case {
    std::string agent, resume, model, effort, permission, error;
  };
  // One row for each refusal: options together with a resumed conversation, an agent without
  // options, a model name of bad form, and a well-formed name that is not in the list.
  for (const Case& c : {
           Case{"codex", "abc", "gpt", "", "", "launch options are only available for new conversations"},
           Case{"shell", "", "", "", "plan", "this agent does not support launch options"},
           Case{"claude", "", "-x", "", "", "invalid model ID"},
           Case{"claude", "", "no-such-model", "", "", "this model is no longer listed; refresh the model picker"},
       }) {
    // Built anew in each round, so no field of the row before is carried over.
    records::Request request;
    request.op = "create-configured";
    request.cwd = home.folder("work").string();
    request.agent = c.agent;
    request.resume = c.resume;
    request.model = c.model;
    request.effort = c.effort;
    request.permission = c.permission;
    auto answer = call(request);
    ASSERT_FALSE(answer) << c.error;
    EXPECT_EQ(answer.error().message, c.error);
  }
  // Every refusal must come before anything is created, so the list is still empty after all the
  // rows.
  EXPECT_EQ(op("list")->as_array().size(), 0u);
}

TEST_F(Dispatch, ScreenAndCaptureAnswerText) {
  std::string id = create_shell();
  // With -l tmux types the text as it is, and the real newline at its end submits the command. The
  // é is typed as octal escapes, so "héllo" can appear in the pane only as printf's output, never
  // as the echoed command.
  home.tmux({"send-keys", "-t", "=p-" + id + ":", "-l", "printf 'h\\303\\251llo\\n'\n"});
  ASSERT_TRUE(eventually([&] { return home.tmux({"capture-pane", "-p", "-t", "=p-" + id + ":"}).find("héllo\n") !=
                                      std::string::npos; },
                         std::chrono::seconds(5)));
  auto screen = op("screen", id);
  ASSERT_TRUE(screen) << screen.error().message;
  EXPECT_NE(std::string(screen->as_string()).find("héllo"), std::string::npos);
  records::Request capture;
  capture.op = "capture";
  capture.term = id;
  capture.lines = 100;
  auto history = call(capture);
  ASSERT_TRUE(history) << history.error().message;
  EXPECT_NE(std::string(history->as_string()).find("héllo"), std::string::npos);
  EXPECT_EQ(op("screen", "nothere1").error().message, "no such terminal: nothere1");
}

TEST_F(Dispatch, DirsListsTheNamedFolder) {
  // Created out of order and in mixed case, so the expected answer comes from sorting: plain names
  // first without regard to case, hidden ones last.
  home.folder("tree/b");
  home.folder("tree/.a");
  home.folder("tree/A");
  records::Request request;
  request.op = "dirs";
  request.cwd = home.folder("tree").string();
  auto answer = call(request);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->at("dirs"), json::parse(R"(["A","b",".a"])"));
}

}  // namespace
}  // namespace corvanel::daemon::testing

namespace corvanel::daemon::testing {
namespace {

TEST(BackgroundStep, WithNoTerminalsStillSavesAndPublishes) {
  RegistryHome home;
  auto sessions = home.open();
  ASSERT_TRUE(sessions);
  AgentMemory memory{.path = home.home() / "status.json"};
  auto host = new_host_context(std::move(*sessions), std::move(memory));
  // Subscribed before the step, so the news seen at the end can come from it.
  auto local = host->local_feed.subscribe();
  base::TaskSet deliveries;
  run(background_step(*host, records::Awake::off, deliveries));
  // The save may still be under way when the step returns; reading the file before it has settled
  // could find no file or an older one.
  run(host->memory->settled());
  EXPECT_EQ(read_file(home.home() / "status.json"), R"({"v":1,"terms":{}})");
  EXPECT_TRUE(local.has_news());
}

TEST(BackgroundStep, AListThatFailsKeepsTheModeOnlyWhenWorkingIsAsked) {
  struct Case {
    bool list_fails;
    records::Awake asked;
    records::Awake kept;
  };
  // Each round starts from plugged, a mode no row asks for, so a kept mode and an applied one look
  // different. Only a failed list with working asked keeps plugged; off applies even when the list
  // fails.
  const Case cases[] = {
      {true, records::Awake::working, records::Awake::plugged},
      {true, records::Awake::off, records::Awake::off},
      {false, records::Awake::working, records::Awake::working},
      {false, records::Awake::off, records::Awake::off},
  };
  for (const Case& c : cases) {
    RegistryHome home;
    std::shared_ptr<Sessions> sessions;
    if (c.list_fails) {
      // No tmux program to run: every list of the live panes fails.
      TermTable table;
      // The registry holds one terminal, so this is not the case of the test above, where there
      // are none.
      table["t1"] = StoredTerm{Term{.id = "t1", .name = "t1", .agent = "shell"}, std::nullopt};
      // Static, so that the clock outlives the Sessions and the host of the round.
      static base::SystemClock clock;
      sessions = std::make_shared<Sessions>(home.paths(), corvanel::daemon::TmuxServer{}, std::move(table), clock);
    } else {
      auto opened = home.open();
      ASSERT_TRUE(opened);
      sessions = std::move(*opened);
    }
    auto host = new_host_context(std::move(sessions), std::nullopt);
    if (c.list_fails) {
      // Makes sure of the setup: without a list that really fails, the first two rows would prove
      // nothing.
      ASSERT_FALSE(run(list_terminals(*host, false)));
    }
    store_keep_awake_mode(*host, records::Awake::plugged);
    base::TaskSet deliveries;
    run(background_step(*host, c.asked, deliveries));
    EXPECT_EQ(keep_awake_report(*host).awake, c.kept) << c.list_fails << " " << records::awake_mode_name(c.asked);
  }
}

}  // namespace
}  // namespace corvanel::daemon::testing
