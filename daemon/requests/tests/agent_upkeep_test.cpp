// The agent state upkeep of the terminal list on a private tmux server and
// a clock the test moves: Codex's titles and screens into its state, the
// 3 s pause between searches for a Codex conversation, Claude Code's
// spinner confirming a working state, working states that went quiet, and
// the ids of permission prompts a phone may answer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <boost/json.hpp>

#include "core/utf8.hpp"

#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/agent_io/tests/driver_stand_ins.hpp"
#include "daemon/agent_io/paste_typing.hpp"
#include "daemon/agent_io/agent_upkeep.hpp"
#include "daemon/agent_io/term_rows.hpp"
#include "daemon/agent_io/terminal_list.hpp"
#include "daemon/agents/claude/payload.hpp"
#include "daemon/requests/tests/upkeep_fixture.hpp"

namespace corvanel::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::UpkeepHost;
using testing::run;

// Sets the state and leaves the other fields at their defaults, so a test that stores this knows
// any message, kind or options it reads later came from the code under test.
TermStatus working() {
  TermStatus status;
  status.state = AgentState::working;
  return status;
}

// Adds what these tests need on top of the host fixture: direct edits and copies of a terminal's
// record, and control of the two ages that decide staleness, that of the stored status and that of
// the pane's last output.
struct StateHost : UpkeepHost {
  // Runs `change` while the terminals' mutex is held, so the callback must stay with the record it
  // is given and must not call record or record_of, which lock the same mutex.
  void record(const std::string& term, const std::function<void(TerminalRecord&)>& change) {
    std::lock_guard lock(host->terminals.mutex);
    change(host->terminals.value.of(term));
  }
  // Returns a copy taken under the lock, so the caller may read it after the mutex is released. A
  // terminal without a record gives a default-built one instead of a failure.
  TerminalRecord record_of(const std::string& term) {
    std::lock_guard lock(host->terminals.mutex);
    TerminalRecord* found = host->terminals.value.find(term);
    return found ? *found : TerminalRecord{};
  }
  TermStatus status(const std::string& term) { return terminal_status(host->terminals, term); }
  // The wall clock `ms` after the terminal's status was stored.
  void wall_after_status(const std::string& term, std::uint64_t ms) {
    // updated_at counts milliseconds since the epoch. The status has to be stored before this
    // call, because the new wall time is built from it: with 7900 the status is then exactly 7.9 s
    // old.
    auto stored = std::chrono::milliseconds(status(term).updated_at + ms);
    clock.set_wall(std::chrono::system_clock::time_point(stored));
  }
  // The live join with the terminal's pane quiet for `idle` seconds.
  LiveTerminals quiet_join(const std::string& term, std::uint64_t idle) {
    // Changes the idle time in this joined copy alone. The pane on the tmux server is untouched,
    // so a test can claim 60 s of quiet without waiting for it.
    LiveTerminals joined = live();
    joined.panes[term].idle = idle;
    return joined;
  }
};

// A shell script that shows `text` and stays.
std::string showing(const std::string& text) { return "printf '" + text + "'\nwhile :; do sleep 1000; done\n"; }

// Stale needs three things together here: a status at least 8 s old, a pane quiet for at least 8
// s, and no spinner on the screen. Two terminals that differ in their screens go through the same
// cases.
TEST(StaleWorking, WorkingClaudeQuietForEightSecondsWithoutSpinnerIsStale) {
  StateHost h;
  // The doubled backslashes leave octal escapes for the shell's printf to turn into UTF-8 bytes:
  // \342\235\257 becomes U+276F, the character awaited on this terminal's screen below.
  h.script("claude", "claude", showing("\\342\\235\\257 \\n"));
  std::string quiet = h.create("claude");
  // Setting the script again changes what the next create starts, so the order script, create,
  // script, create gives two Claude terminals with different screens.
  h.script("claude", "claude", showing(" \\342\\234\\273 Thinking\\342\\200\\246 (esc to interrupt)\\n"));
  std::string spinning = h.create("claude");
  // The scripts start on their own time. Without waiting for both texts, the search could read a
  // screen that is still empty and miss the spinner.
  ASSERT_TRUE(h.screen_holds(spinning, "esc to interrupt"));
  ASSERT_TRUE(h.screen_holds(quiet, "\u276f"));
  for (const std::string& term : {quiet, spinning}) {
    h.record(term, [](TerminalRecord& r) { r.reporter = "claude"; });
    set_terminal_status(h.host->terminals, term, working(), false);
  }

  struct Case {
    std::string name;
    std::uint64_t status_age_ms;
    std::uint64_t pane_idle;
    bool stale;
  };
  // The middle case sits on both limits and shows that they are inclusive: 8000 ms and 8 s are
  // enough. The other two miss one limit each, 7900 ms of status age or 7 s of pane idle, while
  // the other limit is met.
  const std::vector<Case> cases = {
      {"status 7.9 s old", 7900, 8, false},
      {"status and pane 8 s quiet", 8000, 8, true},
      {"pane active 7 s ago", 9000, 7, false},
  };
  for (const Case& c : cases) {
    h.wall_after_status(quiet, c.status_age_ms);
    LiveTerminals joined = h.quiet_join(quiet, c.pane_idle);
    // The spinning pane gets the same idle time as the quiet one, so idle time cannot be what
    // tells the two apart.
    joined.panes[spinning].idle = c.pane_idle;
    std::set<std::string> stale = run(find_stale_working(*h.host, joined));
    EXPECT_EQ(stale.contains(quiet), c.stale) << c.name;
    // A spinner on the screen still shows work.
    EXPECT_FALSE(stale.contains(spinning)) << c.name;
  }
}

// Status age and pane idle are both 60 s, far past the 8 s limits, so neither decides here. The
// same terminal goes from left out to stale when screen_check is set and nothing else changes.
TEST(StaleWorking, OtherAgentsAreLookedAtOnlyWhileTheirStateIsToBeConfirmed) {
  StateHost h;
  h.script("opencode", "opencode", showing("ready\\n"));
  std::string term = h.create("opencode");
  ASSERT_TRUE(h.screen_holds(term, "ready"));
  h.record(term, [](TerminalRecord& r) { r.reporter = "opencode"; });
  set_terminal_status(h.host->terminals, term, working(), false);
  h.wall_after_status(term, 60000);
  EXPECT_TRUE(run(find_stale_working(*h.host, h.quiet_join(term, 60))).empty());
  h.record(term, [](TerminalRecord& r) { r.screen_check = true; });
  EXPECT_EQ(run(find_stale_working(*h.host, h.quiet_join(term, 60))), std::set<std::string>{term});
}

TEST(StaleWorking, TheListStoresAStaleTerminalIdle) {
  StateHost h;
  // list_terminals makes its own join, so the test cannot hand it a made-up idle time. With a
  // limit of 0 s, a status 0 ms old and a pane that has just written already count as quiet.
  h.host->quiet_secs = 0;
  h.script("claude", "claude", showing("\\342\\235\\257 \\n"));
  std::string term = h.create("claude");
  ASSERT_TRUE(h.screen_holds(term, "\u276f"));
  h.record(term, [](TerminalRecord& r) {
    r.reporter = "claude";
    r.screen_check = true;
  });
  set_terminal_status(h.host->terminals, term, working(), false);
  h.wall_after_status(term, 0);
  auto rows = run(list_terminals(*h.host, false));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // The idle state must show in the row returned by this very call and also in the stored status.
  // The pending screen check ends with it.
  EXPECT_EQ(rows->front().status.state, AgentState::idle);
  EXPECT_EQ(h.status(term).state, AgentState::idle);
  EXPECT_FALSE(h.record_of(term).screen_check);
}

TEST(CodexConversations, OneSearchPerTerminalInAnyThreeSeconds) {
  StateHost h;
  h.script("codex", "codex", showing("codex\\n"));
  std::string term = h.create("codex");
  // The counter is shared because the callback below is copied along with the AgentTyping that
  // holds it; all the copies then count into the same number.
  auto searches = std::make_shared<int>(0);
  AgentTyping typing = plain_agent_typing();
  // The original function is taken out before the member is replaced. The wrapper can then count a
  // call and pass it on to the original instead of calling itself.
  auto plain = typing.current_conversation;
  typing.current_conversation = [searches, plain](std::shared_ptr<HostContext> host, std::string id) {
    ++*searches;
    return plain(std::move(host), std::move(id));
  };
  h.host->agent_typing = std::make_shared<AgentTyping>(typing);
  LiveTerminals joined = h.live();

  // Without work in its title nothing is searched.
  run(find_codex_conversations(*h.host, joined));
  EXPECT_EQ(*searches, 0);
  // A busy title is what makes the terminal worth searching for. emplace creates the title record
  // first, as no Codex state has been read in this test.
  h.record(term, [](TerminalRecord& r) { r.codex.title.emplace().busy = true; });
  run(find_codex_conversations(*h.host, joined));
  int after_first = *searches;
  // One round of searching may ask for the conversation more than once, so the test keeps the
  // count after the first round and compares later rounds with it rather than with 1.
  EXPECT_GE(after_first, 1);
  // The pause is exclusive at its end: at 3000 ms nothing is searched, at 3001 ms it is. That
  // second result also shows that the call skipped at 3000 ms does not start the pause anew.
  h.clock.advance(3s);
  run(find_codex_conversations(*h.host, joined));
  EXPECT_EQ(*searches, after_first) << "exactly 3 s later";
  h.clock.advance(1ms);
  run(find_codex_conversations(*h.host, joined));
  EXPECT_GT(*searches, after_first) << "3.001 s later";
}

// Both cases carry the same title, so the title gives the blocked state and the message, while the
// text on the screen picks between permission and question.
TEST(CodexStates, ActionTitlesBlockAsPermissionOrQuestion) {
  struct Case {
    std::string name;
    std::string screen;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"approval", "Would you like to run it?\\n", "permission"},
      {"question form", "? 2 questions\\n  press enter to answer\\n", "question"},
  };
  for (const Case& c : cases) {
    StateHost h;
    h.script("codex", "codex",
             "printf '\\033]2;[ ! ] Action Required | Run the tests | work\\033\\\\'\n" + showing(c.screen));
    std::string term = h.create("codex");
    // Until tmux has taken in the title and the pane's command has become Codex's, a read would
    // not see an action title at all, so both are awaited first.
    ASSERT_TRUE(testing::eventually([&] { return h.live().panes[term].title.starts_with("[ ! ]"); })) << c.name;
    ASSERT_TRUE(testing::eventually([&] { return is_codex_pane(h.live(), term); })) << c.name;
    run(read_codex_states(*h.host, h.live()));
    TermStatus status = h.status(term);
    EXPECT_EQ(status.state, AgentState::blocked) << c.name;
    EXPECT_EQ(status.kind.value_or(""), c.kind) << c.name;
    // The message is the middle part of the title: "[ ! ] Action Required | Run the tests | work"
    // gives "Run the tests".
    EXPECT_EQ(status.msg, "Run the tests") << c.name;
    // Nothing in the test names a reporter; reading the Codex state sets it.
    EXPECT_EQ(h.record_of(term).reporter, "codex") << c.name;
  }
}

TEST(CodexStates, APaneThatStopsRunningCodexIsOfferedIdleOnce) {
  StateHost h;
  h.script("codex", "codex", showing("codex\\n"));
  std::string term = h.create("codex");
  h.record(term, [](TerminalRecord& r) { r.codex.title.emplace().busy = true; });
  set_terminal_status(h.host->terminals, term, working(), false);
  LiveTerminals joined = h.live();
  // The script keeps running; the joined copy merely says that the pane is back at a shell.
  // Together with the title record set above, that means Codex was here and has ended.
  joined.panes[term].command = "bash";
  run(read_codex_states(*h.host, joined));
  EXPECT_EQ(h.status(term).state, AgentState::idle);
  // Later calls leave it alone.
  set_terminal_status(h.host->terminals, term, working(), false);
  // The same join is read again after a working state was stored. Idle was already offered for
  // this ending, so a state that arrives afterwards is not overwritten.
  run(read_codex_states(*h.host, joined));
  EXPECT_EQ(h.status(term).state, AgentState::working);
  // No pane at all: the title record goes.
  joined.panes.erase(term);
  run(read_codex_states(*h.host, joined));
  EXPECT_FALSE(h.record_of(term).codex.title);
}

// No status is stored beforehand, so the working state comes from the spinner alone. The check
// flag stays set because work goes on, and a later pass must look again to notice its end.
TEST(ClaudeScreens, ASpinnerConfirmsWorkAndKeepsTheCheck) {
  StateHost h;
  h.script("claude", "claude", showing(" \\342\\234\\273 Thinking\\342\\200\\246 (esc to interrupt)\\n"));
  std::string term = h.create("claude");
  ASSERT_TRUE(h.screen_holds(term, "esc to interrupt"));
  h.record(term, [](TerminalRecord& r) {
    r.reporter = "claude";
    r.screen_check = true;
  });
  LiveTerminals joined = h.live();
  run(check_agent_screens(*h.host, joined));
  EXPECT_EQ(h.status(term).state, AgentState::working);
  EXPECT_TRUE(h.record_of(term).screen_check);
}

// Trust, sign-in and API-key dialogs come before any hook or title: a
// terminal no agent has reported for is read from its screen, its dialog
// listed as a question, the next dialog in its place, and idle once it goes.
TEST(AgentScreens, ADialogNoAgentReportedIsAQuestionUntilItGoes) {
  for (const std::string agent : {"claude", "codex"}) {
    StateHost h;
    // The script polls for these two files, so the test decides when the first dialog gives way to
    // the second and when the second goes.
    fs::path next = h.home.folder("flags") / "next";
    fs::path gone = h.home.folder("flags") / "gone";
    // ESC [2J clears the screen and ESC [H moves the cursor to the top left. Without them the old
    // dialog's lines would stay above the new one and could be read as part of it.
    h.script(agent, agent,
             "printf 'Choose how\\n> 1. Sign in\\n  2. Another way\\n'\n"
             "while [ ! -f '" + next.string() + "' ]; do sleep 0.05; done\n"
             "printf '\\033[2J\\033[HAnother way\\n> 1. Use a key\\n  2. Use a provider\\n'\n"
             "while [ ! -f '" + gone.string() + "' ]; do sleep 0.05; done\n" +
                 showing("\\033[2J\\033[Hready\\n"));
    std::string term = h.create(agent);
    // Waits for the dialog's last line, so that the screen is not read half drawn with one option
    // missing.
    ASSERT_TRUE(h.screen_holds(term, "2. Another way")) << agent;
    run(check_agent_screens(*h.host, h.live()));
    TermStatus asked = h.status(term);
    EXPECT_EQ(asked.state, AgentState::blocked) << agent;
    EXPECT_EQ(asked.kind.value_or(""), "question") << agent;
    // The options are the bare labels: the "> " selection mark and the "1. " numbers are stripped.
    EXPECT_EQ(asked.options, (std::vector<std::string>{"Sign in", "Another way"})) << agent;
    // Read again, the same dialog keeps its status as it was.
    run(check_agent_screens(*h.host, h.live()));
    // An unchanged updated_at shows that an identical dialog is not stored again, so repeated
    // passes do not make an old question look new.
    EXPECT_EQ(h.status(term).updated_at, asked.updated_at) << agent;

    testing::write_file(next, "");
    ASSERT_TRUE(h.screen_holds(term, "2. Use a provider")) << agent;
    run(check_agent_screens(*h.host, h.live()));
    EXPECT_EQ(h.status(term).options, (std::vector<std::string>{"Use a key", "Use a provider"})) << agent;

    testing::write_file(gone, "");
    ASSERT_TRUE(h.screen_holds(term, "ready")) << agent;
    run(check_agent_screens(*h.host, h.live()));
    TermStatus after = h.status(term);
    EXPECT_EQ(after.state, AgentState::idle) << agent;
    // A terminal that never had a status also reads as idle, but with updated_at 0. A time above 0
    // proves that idle was really stored when the dialog went.
    EXPECT_GT(after.updated_at, 0u) << agent;
  }
}

// Once an agent reports, its own reports hold: a list on the screen of a
// terminal outside the check set is left alone.
TEST(AgentScreens, AReportedTerminalIsNotReadForDialogs) {
  StateHost h;
  h.script("codex", "codex", showing("Choose how\\n> 1. Sign in\\n  2. Another way\\n"));
  std::string reported = h.create("codex");
  ASSERT_TRUE(h.screen_holds(reported, "2. Another way"));
  // The screen is the one that counts as a question in the test above. The difference is that a
  // reporter is set while screen_check is not, which keeps the terminal from being read.
  h.record(reported, [](TerminalRecord& r) { r.reporter = "codex"; });
  run(check_agent_screens(*h.host, h.live()));
  EXPECT_EQ(h.status(reported).state, AgentState::idle);
  // Idle with updated_at 0 is what a terminal without any stored status gives, so this shows that
  // the pass wrote nothing.
  EXPECT_EQ(h.status(reported).updated_at, 0u);
}

// The text holds no spinner, input box or dialog. Looking again would tell no more, so the flag is
// cleared, unlike with a spinner, where it stays.
TEST(ClaudeScreens, AScreenThatDecidesNothingEndsTheCheck) {
  StateHost h;
  h.script("claude", "claude", showing("just text\\n"));
  std::string term = h.create("claude");
  ASSERT_TRUE(h.screen_holds(term, "just text"));
  h.record(term, [](TerminalRecord& r) {
    r.reporter = "claude";
    r.screen_check = true;
  });
  run(check_agent_screens(*h.host, h.live()));
  EXPECT_EQ(h.status(term).state, AgentState::idle);
  EXPECT_FALSE(h.record_of(term).screen_check);
}

}  // namespace
}  // namespace corvanel::daemon

namespace corvanel::daemon {
namespace {

TEST(PermissionPrompts, TheListGivesAnAnswerablePromptTheIdOfItsAsk) {
  struct Case {
    std::string name;
    std::string about;
    bool id;
  };
  // The limit counts bytes of the prompt's text and includes 12000: one byte more and the prompt
  // gets no id. Text made of spaces and line breaks alone gets none either.
  const std::vector<Case> cases = {
      {"a prompt", "Run make?", true},
      {"blank text", "  \n ", false},
      {"12 000 bytes", std::string(12000, 'a'), true},
      {"12 001 bytes", std::string(12001, 'a'), false},
  };
  for (const Case& c : cases) {
    StateHost h;
    h.script("claude", "claude", "while :; do sleep 1000; done\n");
    std::string term = h.create("claude");
    // Indexing a pane that has not appeared yet gives an empty command in this temporary copy, so
    // the condition just fails and is tried again.
    ASSERT_TRUE(testing::eventually([&] { return h.live().panes[term].command == "claude"; })) << c.name;
    DriverStandIns drivers;
    // The text is copied into the lambda, and each call builds a fresh Question from it. Moving
    // `shown` out therefore does not leave a later call with an empty question.
    drivers.questions([about = c.about](std::string_view, std::string_view) {
      Question shown{.about = about, .choices = {{1, "Yes"}, {2, "No"}}};
      return std::optional(ScreenQuestion{.shown = std::move(shown), .answerable = true});
    });
    h.host->agent_drivers = drivers.shared();
    TermStatus permission = blocked_status("permission", "Bash");
    permission.keys = claude_prompt_keys();
    set_terminal_status(h.host->terminals, term, permission, true);

    auto rows = run(list_terminals(*h.host, false));
    ASSERT_TRUE(rows && rows->size() == 1) << c.name;
    const TermStatus& shown = rows->front().status;
    EXPECT_EQ(shown.approval.has_value(), c.id) << c.name;
    // The id in the row has to be the stored one too, or an answer that names the id from the list
    // could not be matched with the terminal's prompt.
    EXPECT_EQ(h.status(term).approval, shown.approval) << c.name;
    if (c.id) {
      EXPECT_EQ(shown.approval->size(), 16u) << c.name;
    }
    // A viewer's list reads no screen and records nothing.
    set_terminal_status(h.host->terminals, term, permission, true);
    // The argument true asks for a viewer's list. The status was just replaced by `permission`,
    // which carries no id, so the id given to the first list cannot show up here.
    auto viewed = run(list_terminals(*h.host, true));
    ASSERT_TRUE(viewed && viewed->size() == 1) << c.name;
    EXPECT_FALSE(viewed->front().status.approval) << c.name;
  }
}

}  // namespace
}  // namespace corvanel::daemon

namespace corvanel::daemon {
namespace {

// The check combines two sources: the screen shows an empty input box, so the turn is over, and
// the session's transcript supplies the reply. With a reply to show, the state becomes done rather
// than idle.
TEST(ClaudeScreens, APromptAfterTheAgentsReplyIsDoneWithThatReply) {
  StateHost h;
  fs::path claude = h.home.folder("claude-records");
  {
    // The path is changed under its own mutex, and the inner block releases that before any code
    // that reads the records runs.
    std::lock_guard lock(h.host->data_paths.mutex);
    h.host->data_paths.value.claude = claude;
  }
  // 18 characters plus 300 make 318, well past the 200 the status message may hold, so the
  // shortening is really exercised.
  std::string reply = "Fixed the parser. " + std::string(300, 'x');
  fs::create_directories(claude / "projects" / "-w");
  // One JSON object per line, the user's message first and the assistant's reply last. The file's
  // name carries the session id c-1, which the terminal is given below.
  testing::write_file(claude / "projects" / "-w" / "c-1.jsonl",
                      std::string(R"({"type":"user","uuid":"u1","message":{"content":"Fix the parser"}})") + "\n" +
                          R"({"type":"assistant","uuid":"a1","message":{"content":[{"type":"text","text":")" + reply +
                          R"("}]}})" + "\n");
  // Claude Code's input box between its two rules, and no spinner.
  std::string rule;
  // Each step adds U+2500, a horizontal line character, still as octal escapes for the shell's
  // printf. Twelve in a row make one rule of the input box.
  for (int i = 0; i < 12; ++i) rule += "\\342\\224\\200";
  h.script("claude", "claude", showing(rule + "\\n\\342\\235\\257 \\n" + rule + "\\n"));
  std::string term = h.create("claude");
  ASSERT_TRUE(h.screen_holds(term, "\u276f"));
  run(set_agent_session(*h.host->sessions, term, "c-1"));
  h.record(term, [](TerminalRecord& r) {
    r.reporter = "claude";
    r.screen_check = true;
  });
  set_terminal_status(h.host->terminals, term, working(), false);
  run(check_agent_screens(*h.host, h.live()));
  TermStatus status = h.status(term);
  EXPECT_EQ(status.state, AgentState::done);
  EXPECT_EQ(status.msg, utf8::shorten_text(reply, 200));
  EXPECT_TRUE(status.msg.starts_with("Fixed the parser."));
  EXPECT_FALSE(h.record_of(term).screen_check);
}

}  // namespace
}  // namespace corvanel::daemon

namespace corvanel::daemon {
namespace {

// Links a terminal to its conversation by content: the text of the rollout's last user message is
// the line that the Codex screen shows in its history.
TEST(CodexConversations, TheRolloutWhoseLastMessageTheHistoryShowsBecomesTheLastSession) {
  StateHost h;
  fs::path codex = h.home.folder("codex-records");
  {
    std::lock_guard lock(h.host->data_paths.mutex);
    h.host->data_paths.value.codex = codex;
  }
  h.script("codex", "codex", showing("\\342\\200\\272 build the parser\\n"));
  std::string term = h.create("codex");
  ASSERT_TRUE(h.screen_holds(term, "build the parser"));
  // The rollout's first line names the conversation. Its id, r-1, is what has to end up as the
  // terminal's last session.
  boost::json::object meta{{"type", "session_meta"},
                           {"payload", boost::json::object{{"id", "r-1"}, {"cwd", h.home.folder("work").string()}}}};
  // The text has to equal the one printed on the screen above; a rollout with other words would
  // give nothing to match.
  boost::json::object item{{"id", "m-1"}, {"type", "UserMessage"},
                           {"content", boost::json::array{boost::json::object{{"type", "text"},
                                                                              {"text", "build the parser"}}}}};
  boost::json::object user{{"type", "event_msg"},
                           {"payload", boost::json::object{{"type", "item_completed"}, {"item", item}}}};
  fs::path rollout = codex / "sessions" / "2026" / "12" / "31" / "rollout-2026-12-31-r-1.jsonl";
  fs::create_directories(rollout.parent_path());
  testing::write_file(rollout, boost::json::serialize(meta) + "\n" + boost::json::serialize(user) + "\n");

  // Without a busy title the search skips the terminal, however well the rollout matches.
  h.record(term, [](TerminalRecord& r) { r.codex.title.emplace().busy = true; });
  run(find_codex_conversations(*h.host, h.live()));
  EXPECT_EQ(testing::term_of(*h.host->sessions, term).last_session, "r-1");
}

}  // namespace
}  // namespace corvanel::daemon

namespace corvanel::daemon {
namespace {

// Two terminals have the same spinner title but different screens, one with a working line and one
// with an empty prompt. The title counts for the first alone.
TEST(CodexStates, ASpinnerTitleCountsOnlyWhileTheScreenShowsWork) {
  StateHost h;
  // The bytes \342\240\213 are U+280B, one frame of a braille spinner, followed by " work" as the
  // rest of the title.
  const std::string spinner_title = "printf '\\033]2;\\342\\240\\213 work\\033\\\\'\n";
  h.script("codex", "codex", spinner_title + showing("\\342\\200\\242 Working (3s \\342\\200\\242 esc to interrupt)\\n"));
  std::string busy = h.create("codex");
  h.script("codex", "codex", spinner_title + showing("\\342\\200\\272 \\n"));
  std::string quiet = h.create("codex");
  ASSERT_TRUE(h.screen_holds(busy, "esc to interrupt"));
  // Both panes must already run Codex and carry their titles, or the first read would not start
  // the 6 s wait for them.
  ASSERT_TRUE(testing::eventually([&] {
    LiveTerminals joined = h.live();
    return is_codex_pane(joined, busy) && is_codex_pane(joined, quiet) &&
           joined.panes[busy].title.ends_with("work") && joined.panes[quiet].title.ends_with("work");
  }));
  h.clock.set_wall(std::chrono::system_clock::now());
  run(read_codex_states(*h.host, h.live()));
  // A spinner met at once may be a title left from before: trusted after 6 s.
  EXPECT_EQ(h.status(busy).state, AgentState::idle);
  // Exactly 6 s is enough. The read before this is needed as well: it notes the spinner for the
  // first time, and the wait is measured from there.
  h.clock.advance(6s);
  run(read_codex_states(*h.host, h.live()));
  EXPECT_EQ(h.status(busy).state, AgentState::working);
  EXPECT_TRUE(h.record_of(busy).codex.title->busy);
  // The quiet screen's title is read as empty: never working.
  EXPECT_EQ(h.status(quiet).state, AgentState::idle);
  // The quiet terminal does get a title record; its busy flag is off because the screen
  // contradicts the spinner.
  EXPECT_FALSE(h.record_of(quiet).codex.title->busy);
}

// Codex's states read twice, 6 s apart: a spinner met at once is trusted
// only at the second read.
void read_codex_states_6s_apart(StateHost& h) {
  h.clock.set_wall(std::chrono::system_clock::now());
  run(read_codex_states(*h.host, h.live()));
  h.clock.advance(6s);
  run(read_codex_states(*h.host, h.live()));
}

// Codex installed from npm runs under its node launcher: the pane's command
// is "node", and the terminal started for Codex is what makes it Codex's.
TEST(CodexStates, NpmsNodeLauncherInACodexTerminalIsCodex) {
  StateHost h;
  const std::string spinner_title = "printf '\\033]2;\\342\\240\\213 work\\033\\\\'\n";
  const std::string working = spinner_title + showing("\\342\\200\\242 Working (3s \\342\\200\\242 esc to interrupt)\\n");
  // The first argument names the agent whose start command is set, the second the command the pane
  // will show. Both terminals run "node" with the same title and screen, so they differ only in
  // the agent they were started for.
  h.script("codex", "node", working);
  std::string codex = h.create("codex");
  h.script("opencode", "node", working);
  std::string other = h.create("opencode");
  ASSERT_TRUE(h.screen_holds(codex, "esc to interrupt"));
  ASSERT_TRUE(testing::eventually([&] {
    LiveTerminals joined = h.live();
    return joined.panes[codex].command == "node" && joined.panes[other].command == "node" &&
           joined.panes[codex].title.ends_with("work");
  }));
  LiveTerminals joined = h.live();
  EXPECT_TRUE(is_codex_pane(joined, codex));
  EXPECT_FALSE(is_codex_pane(joined, other));
  // An unknown terminal id gives false rather than an error.
  EXPECT_FALSE(is_codex_pane(joined, "nothere1"));
  read_codex_states_6s_apart(h);
  EXPECT_EQ(h.status(codex).state, AgentState::working);
  // The other pane shows the same spinner and working line, yet no title record is made for it,
  // since it is not taken for Codex.
  EXPECT_FALSE(h.record_of(other).codex.title);
}

// Codex installed with npm and started by hand in any terminal runs as
// "node <bin>/codex": the script's name makes the pane Codex's, for the
// title and screen checks and for agent detection alike; another node
// script in the same kind of terminal stays what the terminal says.
TEST(CodexStates, ANodeLauncherNamedCodexIsCodexInAnyTerminal) {
  StateHost h;
  fs::path bin = h.home.folder("npm-bin");
  // A real node script, because the test depends on how the process appears to the host. It writes
  // the same title and working line as the shell scripts above, and the interval keeps node from
  // exiting.
  const std::string launcher =
      "#!/usr/bin/env node\n"
      "process.stdout.write('\\x1b]2;\\u280b work\\x1b\\\\' + '\\u2022 Working (3s \\u2022 esc to interrupt)\\n');\n"
      "setInterval(() => {}, 1000000);\n";
  for (const char* name : {"codex", "other.js"}) {
    testing::write_file(bin / name, launcher);
    // The files are used directly as start commands, so they need the execute permission for their
    // first line to launch node.
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  // The start command is changed between the two creates, so both terminals are of the opencode
  // kind and differ only in the script that node runs.
  h.host->sessions->set_start_command("opencode", (bin / "codex").string());
  std::string codex = h.create("opencode");
  h.host->sessions->set_start_command("opencode", (bin / "other.js").string());
  std::string other = h.create("opencode");
  ASSERT_TRUE(h.screen_holds(codex, "esc to interrupt"));
  ASSERT_TRUE(testing::eventually([&] {
    LiveTerminals joined = h.live();
    // The script name is compared without folder or extension: "other.js" appears as "other".
    return joined.panes[codex].script == "codex" && joined.panes[other].script == "other" &&
           joined.panes[codex].title.ends_with("work");
  }));
  LiveTerminals joined = h.live();
  EXPECT_EQ(joined.panes[codex].command, "node");
  EXPECT_TRUE(is_codex_pane(joined, codex));
  EXPECT_FALSE(is_codex_pane(joined, other));
  // The script's name wins over the kind the terminal was started as. For the other script it says
  // nothing, and the answer falls back to the terminal's own kind, opencode.
  EXPECT_EQ(running_agent(*h.host, testing::term_of(*h.host->sessions, codex), joined.panes[codex]), AgentKind::codex);
  EXPECT_EQ(running_agent(*h.host, testing::term_of(*h.host->sessions, other), joined.panes[other]),
            AgentKind::opencode);
  read_codex_states_6s_apart(h);
  EXPECT_EQ(h.status(codex).state, AgentState::working);
  EXPECT_FALSE(h.record_of(other).codex.title);
}

}  // namespace
}  // namespace corvanel::daemon
