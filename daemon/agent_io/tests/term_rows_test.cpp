/*
 * Checks how the terminal list is put together and written as JSON, and which changes in it are
 * reported as new. build_term_rows joins the registered terminals, their panes and the stored
 * statuses into sorted rows, with a small PaneReader in place of the real agent detection.
 * Building rows may also write to the status table, so several tests read the table again
 * afterwards. The later tests feed lists of attention entries through records that are carried
 * from call to call, and pick out marked terminals whose pane has died.
 */
#include "daemon/agent_io/term_rows.hpp"
#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/agent_io/terminal_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json/serialize.hpp>

#include "daemon/serving/reply.hpp"

namespace corvanel::daemon {
namespace {

Term shell(std::string id, std::uint64_t created_at) {
  return Term{.id = std::move(id), .name = "n", .cwd = "/w", .agent = "shell", .created_at = created_at};
}

// Running and not dead, which is what the tests count as live.
LivePane live_pane() { return LivePane{.live_cwd = "/w/sub", .command = "bash", .title = "t", .running = true}; }

// Every pane that runs "codex" runs Codex; the topic is the title marked.
PaneReader test_reader() {
  return PaneReader{
      .running_agent = [](const Term&, const LivePane& pane) -> std::optional<AgentKind> {
        // The command alone is not enough: a pane that is no longer live has no running agent,
        // even if "codex" is still its last command.
        if (pane_is_live(pane) && pane.command == "codex") return AgentKind::codex;
        return std::nullopt;
      },
      .topic = [](AgentKind, const std::string& title) { return "topic of " + title; },
  };
}

// Reduces rows to their ids, so that an ordering check compares and prints short lists.
std::vector<std::string> ids(const std::vector<TermRow>& rows) {
  std::vector<std::string> out;
  for (const TermRow& row : rows) out.push_back(row.term.id);
  return out;
}

// State goes before age: blocked, error, working, done, idle. Within one state the later
// created_at comes first, and equal times keep the order of the registry.
TEST(TermRows, OrderByAttentionThenNewestWithRegistryOrderForTies) {
  struct Case {
    const char* name;
    std::vector<std::pair<AgentState, std::uint64_t>> terms;  // in registry order, ids t0, t1, ...
    std::vector<std::string> order;
  };
  // In "ranks" all times are 5 and the states are listed from last to first, so the result is the
  // exact reverse. In the tie case the idle terminal is the newest at 9 and still comes last,
  // behind two blocked ones that share time 7.
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"ranks", {{AgentState::idle, 5}, {AgentState::done, 5}, {AgentState::working, 5}, {AgentState::error, 5},
                 {AgentState::blocked, 5}},
       {"t4", "t3", "t2", "t1", "t0"}},
      {"newest first", {{AgentState::working, 1}, {AgentState::working, 3}, {AgentState::working, 2}},
       {"t1", "t2", "t0"}},
      {"ties keep registry order", {{AgentState::blocked, 7}, {AgentState::idle, 9}, {AgentState::blocked, 7}},
       {"t0", "t2", "t1"}},
  };
  for (const Case& c : cases) {
    LiveTerminals live;
    TerminalTable statuses;
    for (std::size_t i = 0; i < c.terms.size(); ++i) {
      std::string id = "t" + std::to_string(i);
      live.terms.push_back(shell(id, c.terms[i].second));
      live.panes[id] = live_pane();
      TermStatus status;
      status.state = c.terms[i].first;
      if (status.state == AgentState::blocked) status.kind = "question";
      insert_terminal_status(statuses, id, status);
    }
    // The empty set means that no status is stale here, so the stored states are sorted as they
    // are.
    EXPECT_EQ(ids(build_term_rows(live, statuses, {}, test_reader())), c.order) << c.name;
  }
}

// A pane that is gone or dead hides the stored state in the row, but the table must keep it.
TEST(TermRows, PanesThatAreNotLiveShowTheirOwnStateAndKeepTheStoredOne) {
  struct Case {
    const char* name;
    std::optional<LivePane> pane;
    AgentState stored;
    AgentState shown;
    // 100 is the terminal's creation time, used when the shown state is made up from the pane; 55
    // is the time in the stored status, used when that one is shown.
    std::uint64_t shown_at;
    std::string topic;
  };
  LivePane dead_ok{.command = "bash", .exit_status = 0, .running = false, .dead = true};
  // A non-zero exit status, negative ones included, shows as an error; 0 shows as idle.
  LivePane dead_failed{.command = "bash", .exit_status = -2, .running = false, .dead = true};
  // Marked both running and dead, to show that dead decides.
  LivePane dead_running{.exit_status = 3, .running = true, .dead = true};
  const std::vector<Case> cases = {
      {"no session", std::nullopt, AgentState::working, AgentState::idle, 100, "old topic"},
      {"dead, status 0", dead_ok, AgentState::blocked, AgentState::idle, 100, "old topic"},
      {"dead, failed", dead_failed, AgentState::done, AgentState::error, 100, "old topic"},
      {"running but dead", dead_running, AgentState::idle, AgentState::error, 100, "old topic"},
      {"live shell", live_pane(), AgentState::done, AgentState::done, 55, ""},
  };
  for (const Case& c : cases) {
    LiveTerminals live;
    Term term = shell("a", 100);
    // Shown as the topic only when the pane is not live. A live shell runs no agent and so gets an
    // empty topic, not this old one.
    term.last_topic = "old topic";
    live.terms.push_back(term);
    // No entry at all stands for a terminal without a session.
    if (c.pane) live.panes["a"] = *c.pane;
    TerminalTable statuses;
    TermStatus stored;
    stored.state = c.stored;
    stored.updated_at = 55;
    insert_terminal_status(statuses, "a", stored);

    std::vector<TermRow> rows = build_term_rows(live, statuses, {}, test_reader());
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].status.state, c.shown) << c.name;
    EXPECT_EQ(rows[0].status.updated_at, c.shown_at) << c.name;
    EXPECT_EQ(rows[0].topic, c.topic) << c.name;
    EXPECT_EQ(rows[0].chat, "") << c.name;
    // The row's state was worked out for display only; nothing was written back to the table.
    EXPECT_EQ(terminal_status(statuses, "a"), stored) << c.name;
  }
}

TEST(TermRows, StaleWorkingIsStoredIdleAndAgentsGiveTopicAndChat) {
  LiveTerminals live;
  live.terms = {shell("w", 1), shell("d", 2)};
  LivePane codex = live_pane();
  codex.command = "codex";
  codex.title = "fixing";
  live.panes["w"] = codex;
  live.panes["d"] = live_pane();
  TerminalTable statuses;
  TermStatus working;
  working.state = AgentState::working;
  insert_terminal_status(statuses, "w", working);
  TermStatus done;
  done.state = AgentState::done;
  insert_terminal_status(statuses, "d", done);

  // Both ids are given as stale, but only working is turned into idle; done is a finished state
  // and stays.
  std::vector<TermRow> rows = build_term_rows(live, statuses, {"w", "d"}, test_reader());
  // This order shows that the correction comes before the sort: as working, w would have ranked
  // above d.
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"d", "w"}));
  EXPECT_EQ(rows[1].status.state, AgentState::idle);
  // Unlike the state made up for a dead pane, this change is stored, so later readers see it too.
  EXPECT_EQ(terminal_status(statuses, "w").state, AgentState::idle);
  EXPECT_EQ(terminal_status(statuses, "d").state, AgentState::done);
  EXPECT_EQ(rows[1].chat, "codex");
  EXPECT_EQ(rows[1].topic, "topic of fixing");
}

TEST(TermJson, RowsAndRecordsLeaveOutWhatIsEmpty) {
  // A terminal with nothing optional set and a pane that has only an exit status.
  TermRow plain{.term = shell("a1", 7), .pane = LivePane{.exit_status = -1}};
  // Optional texts that are empty get no key, but the pane's own fields are written even when
  // empty, false or 0, as is the status time.
  EXPECT_EQ(json_text(term_row_value(plain)),
            R"({"agent":"shell","command":"","createdAt":7,"cwd":"/w","dead":false,"exitStatus":-1,)"
            R"("id":"a1","liveCwd":"","name":"n","running":false,"status":{"state":"idle","updatedAt":0}})");

  TermRow full = plain;
  full.term.agent = "codex";
  full.term.agent_session = "s1";
  full.term.last_session = "s2";
  full.term.last_topic = "lt";
  full.term.marked = true;
  full.pane = live_pane();
  full.status = blocked_status("permission", "run ls?");
  full.status.keys = PromptKeys{"y", "n"};
  full.status.options = {"yes", "no"};
  full.status.approval = "q1";
  full.status.updated_at = 9;
  full.chat = "codex";
  full.topic = "tp";
  // Keys come in alphabetical order, also inside the status, and the two prompt keys are written
  // as allow and deny.
  EXPECT_EQ(json_text(term_row_value(full)),
            R"({"agent":"codex","agentSession":"s1","chat":"codex","command":"bash","createdAt":7,"cwd":"/w",)"
            R"("dead":false,"exitStatus":0,"id":"a1","lastSession":"s2","lastTopic":"lt","liveCwd":"/w/sub",)"
            R"("marked":true,"name":"n","running":true,"status":{"approval":"q1","keys":{"allow":"y","deny":"n"},)"
            R"("kind":"permission","msg":"run ls?","options":["yes","no"],"state":"blocked","updatedAt":9},)"
            R"("topic":"tp"})");

  // The terminal alone: nothing from its pane, status, chat or topic gets in, although the row it
  // is taken from has all of them.
  EXPECT_EQ(json_text(term_value(full.term)),
            R"({"agent":"codex","agentSession":"s1","createdAt":7,"cwd":"/w","id":"a1","lastSession":"s2",)"
            R"("lastTopic":"lt","marked":true,"name":"n"})");
  EXPECT_EQ(term_rows_value({plain, full}).size(), 2u);
  // No rows give an empty array, not null.
  EXPECT_EQ(json_text(term_rows_value({})), "[]");
}

}  // namespace
}  // namespace corvanel::daemon

namespace corvanel::daemon {
namespace {

TEST(TakeNewSinceLast, FirstCallLearnsLaterCallsTellChanges) {
  // Shared by all the steps, since each result depends on what the earlier calls left behind.
  TerminalRecords remembered;
  auto keys = [](const std::vector<AttentionEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.key);
    return out;
  };
  struct Step {
    std::vector<AttentionEntry> entries;
    std::vector<std::string> fresh;
  };
  // The first call only learns. After that c is told as newly blocked, while d, first seen as
  // done, and e, working, are not. Then a is told again because its time went from 1 to 3, and e
  // because it went from working to done. Exiting is news for a, which was blocked, but not for b,
  // which already had an error. After an empty list, a returns as done and is not told.
  const std::vector<Step> steps = {
      {{{"a", "blocked", 1}, {"b", "error", 1}}, {}},
      {{{"a", "blocked", 1}, {"b", "error", 1}, {"c", "blocked", 2}, {"d", "done", 2}, {"e", "working", 2}},
       {"c"}},
      {{{"a", "blocked", 3}, {"b", "error", 1}, {"c", "blocked", 2}, {"d", "done", 2}, {"e", "done", 4}},
       {"a", "e"}},
      {{{"a", "exited", 3}, {"b", "exited", 1}, {"c", "blocked", 2}, {"d", "done", 2}, {"e", "done", 4}}, {"a"}},
      {{}, {}},
      {{{"a", "done", 9}}, {}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(keys(take_new_since_last(remembered, steps[i].entries)), steps[i].fresh) << "step " << i;
  }
}

TEST(TakeNewSinceLast, AnErasedTerminalIsNewAgain) {
  TerminalRecords records;
  EXPECT_TRUE(take_new_since_last(records, {{"a", "blocked", 1}}).empty());
  EXPECT_TRUE(take_new_since_last(records, {{"a", "blocked", 1}}).empty());
  // Leaves no terminal remembered, yet the next call reports a as new. Whether the first call has
  // been made is therefore not judged by the map being empty.
  records.by_id.erase("a");
  EXPECT_EQ(take_new_since_last(records, {{"a", "blocked", 1}}).size(), 1u);
}

TEST(EndedMarkedTerminals, AreTheDriversMarkedTerminalsWithADeadPane) {
  auto term = [](std::string id, std::string agent, bool marked) {
    Term t;
    t.id = std::move(id);
    t.agent = std::move(agent);
    t.marked = marked;
    return t;
  };
  LiveTerminals live;
  // For codex only 1 and 7 qualify. 2 is out because the agent name is compared with case, 3
  // belongs to another agent, 4 is alive, 5 has no pane and 6 is not marked.
  live.terms = {term("1", "codex", true), term("2", "Codex", true), term("3", "claude", true),
                term("4", "codex", true), term("5", "codex", true), term("6", "codex", false),
                term("7", "codex", true)};
  LivePane dead;
  dead.dead = true;
  LivePane alive;
  live.panes = {{"1", dead}, {"2", dead}, {"3", dead}, {"4", alive}, {"6", dead}, {"7", dead}};
  const AgentDriver& codex = agent_driver(AgentKind::codex);
  EXPECT_EQ(ended_marked_terminals(live, codex), (std::vector<std::string>{"1", "7"}));
  EXPECT_EQ(ended_marked_terminals(live, agent_driver(AgentKind::claude)), (std::vector<std::string>{"3"}));
  // With no panes at all nothing counts as ended: a missing pane is not a dead one.
  EXPECT_TRUE(ended_marked_terminals(LiveTerminals{.terms = live.terms}, codex).empty());
}

}  // namespace
}  // namespace corvanel::daemon
