// The agent intake and the live reads on a private tmux server: hook
// messages into records, reporters and statuses; typed keys into Claude
// Code's status with the follow-up after an interrupt; permission answers
// and Escape into opencode; the enlarged window of a full question read.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <thread>

#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/agent_io/agent_intake.hpp"
#include "daemon/agent_io/tests/driver_stand_ins.hpp"
#include "daemon/agent_io/codex/live_lookup.hpp"
#include "daemon/agent_io/input_notes.hpp"
#include "daemon/agent_io/live_conversation.hpp"
#include "daemon/agent_io/questions.hpp"
#include "daemon/agent_io/queue_store.hpp"
#include "daemon/agent_io/screen_reads.hpp"
#include "daemon/agent_io/window_hold.hpp"
#include "daemon/agents/claude/payload.hpp"
#include "daemon/agents/codex/live.hpp"
#include "daemon/requests/tests/queue_fixture.hpp"
#include "daemon/terminals/tests/term_stream_fixture.hpp"
#include "daemon/terminals/tmux_commands.hpp"
#include "daemon/terminals/tmux_run.hpp"
#include "tests/support/codex_app_server.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using testing::QueueHost;
using testing::run;

const std::string kHooks = std::string(FAKE_CLAUDE_DIR) + "/hooks/";
const std::string kScreens = SCREENS_DIR;

// Reads a fixture whole and parses it. A missing or misnamed file gives an empty text, which
// `json::parse` throws on, so a wrong name ends the test instead of passing on an empty event.
json::value hook(const std::string& name) {
  std::ifstream in(kHooks + name);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return json::parse(text);
}

using testing::eventually;

// Adds to the queue fixture a way to feed hook messages and to look at what they left. The helpers
// run their coroutine to its end before returning, so a check on the following line sees the
// finished result. Shared state is read under the terminals' mutex and handed out as a copy.
struct IntakeHost : QueueHost {
  base::SystemClock clock;
  IntakeHost() : QueueHost(clock) {
    // A login shell with job control, as people's are: the agent it starts
    // is then the pane's foreground program, not the shell.
    setenv("SHELL", "/bin/bash", 1);
    // tmux names a pane by its program: each stand-in runs under a shell
    // linked as the agent's name, as the real agents' own programs show.
    for (const char* agent : {"claude", "opencode", "codex"}) {
      std::filesystem::create_symlink("/bin/sh", home.folder("bin") / agent);
      use(agent, (home.folder("bin") / "fake-agent").string());
    }
  }

  // The start command is the linked shell with the script as its argument, so the running process
  // carries the agent's name while the script decides what the pane shows.
  void use(const std::string& agent, const std::string& script) {
    host->sessions->set_start_command(agent, (home.folder("bin") / agent).string() + " " + script);
  }

  // A terminal of `agent` whose pane runs one of the screens of tests/support/screens.
  std::string create_running(const std::string& agent, const std::string& screen, const std::string& argument = "") {
    use(agent, kScreens + "/" + screen + (argument.empty() ? "" : " " + argument));
    std::string term = create(agent);
    use(agent, (home.folder("bin") / "fake-agent").string());
    return term;
  }

  void take(const std::string& term, const std::string& agent, json::value event) {
    run(take_agent_event(host, records::HookMsg{.agent = agent, .term = term, .event = std::move(event)}));
  }

  // Returns a copy, so it can be inspected after the lock is gone. An unknown terminal gives a
  // default record, which looks the same as an untouched one; `has_record` tells the two apart.
  TerminalRecord record(const std::string& term) {
    std::lock_guard lock(host->terminals.mutex);
    TerminalRecord* found = host->terminals.value.find(term);
    return found ? *found : TerminalRecord{};
  }
  bool has_record(const std::string& term) {
    std::lock_guard lock(host->terminals.mutex);
    return host->terminals.value.find(term) != nullptr;
  }
  TermStatus status(const std::string& term) { return terminal_status(host->terminals, term); }

  // A failed capture reads as an empty screen. Inside `eventually` this simply means another try,
  // but a check that some text is absent would also hold then, so wait for the expected text
  // first.
  std::string screen(const std::string& term) {
    auto captured = run(capture_screen(*host->sessions, term));
    return captured ? *captured : std::string();
  }
  // Both the tmux call and the optional inside it must hold a value; otherwise the size is 0 by 0,
  // which no expected size in these tests equals.
  std::pair<std::uint32_t, std::uint32_t> size(const std::string& term) {
    auto got = run(tmux::window_size(*host->sessions, term));
    return got && *got ? **got : std::pair<std::uint32_t, std::uint32_t>{0, 0};
  }
  // `-v` makes tmux print the bare value, ended by a newline, so a saved size reads as "80x24\n".
  // An unset option and a failed command both give the empty string.
  std::string saved_size_option(const std::string& term) {
    std::vector<std::string> arguments{"show-options", "-w", "-v", "-t", tmux::pane_target(term),
                                       std::string(kSavedSizeOption)};
    auto out = run(tmux::run_tmux(host->sessions->tmux_server(), std::move(arguments)));
    return out && out->success() ? out->stdout_bytes : std::string();
  }
  void drivers(const DriverStandIns& set) { host->agent_drivers = set.shared(); }
};

// ---- intake ----

TEST(AgentIntake, MessagesChangeRecordsReportersAndStatusesAsTabled) {
  IntakeHost h;
  std::string term = h.create();
  const std::string session = "5b1f0c9e-8a4d-4a43-9d55-2f0e6f1b7c21";

  h.take("ffffffff", "claude", hook("session-start.json"));  // unknown terminal
  EXPECT_FALSE(h.has_record("ffffffff"));
  EXPECT_EQ(snapshot_statuses(h.host->terminals).count("ffffffff"), 0u);

  {
    // Plants what a terminal may still carry from before: the busy mark of the start and a sent
    // menu. The context message below must leave the mark alone, while the first real hook must
    // clear both.
    std::lock_guard lock(h.host->terminals.mutex);
    TerminalRecord& record = h.host->terminals.value.of(term);
    record.busy_at_start = true;
    record.menu = SentMenu{.id = "m1"};
  }
  h.take(term, "claude-context", json::parse(R"({"session_id":"s0","used":5})"));
  EXPECT_TRUE(h.record(term).busy_at_start) << "the status line is no fresh report";
  EXPECT_EQ(h.record(term).reporter, "");
  ASSERT_TRUE(h.record(term).agent.context);

  // One row is one hook and what must hold right after it. The rows run in order on one terminal,
  // so each starts from what the previous one left: idle, working, blocked, then idle again with
  // the session emptied.
  struct Step {
    std::string agent, fixture;
    std::string reporter, session;
    AgentState state;
  };
  const Step steps[] = {
      {"claude", "session-start.json", "claude", session, AgentState::idle},
      {"claude", "user-prompt-submit.json", "claude", session, AgentState::working},
      {"claude", "permission-request-bash.json", "claude", session, AgentState::blocked},
      {"claude", "session-end.json", "claude", "", AgentState::idle},
  };
  for (const Step& step : steps) {
    h.take(term, step.agent, hook(step.fixture));
    TerminalRecord record = h.record(term);
    EXPECT_EQ(record.reporter, step.reporter) << step.fixture;
    EXPECT_EQ(record.agent.session, step.session) << step.fixture;
    EXPECT_EQ(h.status(term).state, step.state) << step.fixture;
    EXPECT_FALSE(record.busy_at_start) << step.fixture;
    EXPECT_FALSE(record.menu) << step.fixture;
  }
  // The session's end empties the id in the live record, yet the stored terminal still names the
  // last session. The two are separate, and clearing the first must not clear the second.
  auto saved = find_terminal(*h.host->sessions, term);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->agent_session, session);

  // A start without an id drops the record and leaves a fresh one.
  h.take(term, "claude", hook("session-start.json"));
  json::value no_id = hook("session-start.json");
  no_id.as_object()["session_id"] = "";
  h.take(term, "claude", no_id);
  // The empty session alone could come from overwriting one field. The missing model shows that
  // the snapshot taken over from the earlier start went as well.
  EXPECT_EQ(h.record(term).agent.session, "");
  EXPECT_FALSE(h.record(term).agent.snapshot.model);

  // Any other word only names the reporter.
  TermStatus before = h.status(term);
  // The event name is one that Claude Code's hooks use too, so this also checks that the agent
  // word decides how an event is read. The status is compared as a whole, its time included.
  h.take(term, "gemini", json::parse(R"({"hook_event_name":"Stop"})"));
  EXPECT_EQ(h.record(term).reporter, "gemini");
  EXPECT_EQ(h.status(term), before);
}

// The questions a Claude Code hook asks are what `choose` holds the screen
// against; another status drops them.
TEST(AgentIntake, AHooksQuestionsAreRecordedUntilTheStatusMovesOn) {
  IntakeHost h;
  std::string term = h.create();
  json::value form = hook("pre-tool-use-ask.json");
  // The fixture is extended to two questions by copying the first and changing its text. The
  // recorded texts must then hold both, in the order of the form.
  json::array& questions = form.at("tool_input").at("questions").as_array();
  json::value second = questions.front();
  second.as_object()["question"] = "Which cache should we use?";
  questions.push_back(second);
  auto before = std::chrono::steady_clock::now();
  h.take(term, "claude", form);
  std::optional<RecordedAsk> asked = h.record(term).recorded_ask;
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->texts, (std::vector<std::string>{"Which database should we use?", "Which cache should we use?"}));
  EXPECT_GE(asked->at, before);
  // The three hooks run in turn on one terminal: the permission drops the recorded questions, the
  // second ask records them anew, and the prompt drops them again. Without the ask in the middle,
  // the last step would have nothing to drop.
  for (const char* next : {"permission-request-bash.json", "pre-tool-use-ask.json", "user-prompt-submit.json"}) {
    h.take(term, "claude", hook(next));
    EXPECT_EQ(h.record(term).recorded_ask.has_value(), std::string(next) == "pre-tool-use-ask.json") << next;
  }
}

TEST(AgentIntake, OpencodeEventsGoThroughTheSameIntake) {
  IntakeHost h;
  std::string term = h.create("opencode");
  h.take(term, "opencode",
         json::parse(R"({"type":"session.created","properties":{"sessionID":"ses_1","info":{"id":"ses_1","model":"m1"}}})"));
  EXPECT_EQ(h.record(term).agent.snapshot.model, std::optional<std::string>("m1"));
  // The model of the session's creation, m1, gives way to the one an assistant message reports,
  // m2. A later message must win, or the record would keep naming a model no longer in use.
  h.take(term, "opencode",
         json::parse(R"({"type":"message.updated","properties":{"sessionID":"ses_1","info":{"id":"msg_1","role":"assistant","modelID":"m2"}}})"));
  EXPECT_EQ(h.record(term).agent.snapshot.model, std::optional<std::string>("m2")) << "the assistant's model";
  h.take(term, "opencode", json::parse(R"({"type":"session.execution.started","properties":{"sessionID":"ses_1"}})"));
  EXPECT_EQ(h.status(term).state, AgentState::working);
  TerminalRecord record = h.record(term);
  EXPECT_EQ(record.reporter, "opencode");
  ASSERT_TRUE(record.opencode);
  EXPECT_EQ(record.opencode->session, std::optional<std::string>("ses_1"));
  EXPECT_EQ(record.agent.session, "ses_1");
  EXPECT_EQ(record.agent.agent, ReportingAgent::opencode);
  auto term_record = find_terminal(*h.host->sessions, term);
  ASSERT_TRUE(term_record);
  // For this terminal the recorded text is the session id that its events reported, the same value
  // as in the record's `agent.session` above.
  EXPECT_EQ(recorded_text_for(*h.host, *term_record), "ses_1");
}

TEST(AgentIntake, AQuestionStatusIsReadOnEachAgentsScreen) {
  IntakeHost h;
  std::ifstream in(std::string(FAKE_CLAUDE_DIR) + "/screens/model-menu.txt");
  std::string menu((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(menu.empty());
  const std::string form = "  Question 1/2\n  Which?\n  enter to submit\n";
  const std::string box = "  \u2503 ask\n  \u2579\u2580\u2580\u2580\n";
  // `question` chooses the status to set and `screen` the text to judge. Claude's menu counts even
  // while the status is working. The codex rows need both a question status and the "option 2/4"
  // line, and the opencode rows both a question status and the lower edge of the box; taking away
  // either one gives false.
  struct Case {
    AgentKind agent;
    bool question;
    std::string screen;
    bool want;
  };
  const Case cases[] = {
      {AgentKind::claude, false, menu, true},
      {AgentKind::codex, true, form + "  option 2/4\n", true},
      {AgentKind::codex, true, form, false},
      {AgentKind::codex, false, form + "  option 2/4\n", false},
      {AgentKind::opencode, true, box, true},
      {AgentKind::opencode, true, "  \u2503 ask\n", false},
      {AgentKind::opencode, false, box, false},
  };
  for (const Case& c : cases) {
    TermStatus status = c.question ? blocked_status("question", "Which?") : TermStatus{.state = AgentState::working};
    // No terminal with this id was created here: the answer comes from the recorded status and the
    // text passed in. Setting the status anew in each round keeps one case from leaking into the
    // next.
    set_terminal_status(h.host->terminals, "0a0b0c0d", status, true);
    EXPECT_EQ(is_question_status(*h.host, c.agent, "0a0b0c0d", c.screen), c.want)
        << agent_key(c.agent) << " " << c.question << "\n" << c.screen;
  }
}

TEST(RunningAgents, FirstSightingHasNoTimeAndChangesAreStamped) {
  IntakeHost h;
  std::string term = h.create();
  ASSERT_TRUE(eventually([&] { return command_started(*h.host->sessions, term); }));
  std::optional<SessionResult<LiveTerminals>> live;
  // The start of the command and the name tmux shows for the pane do not change at the same
  // instant, so the second wait polls until the name is there. `live` is declared outside so that
  // its panes can be used afterwards.
  ASSERT_TRUE(eventually([&] {
    live = run(live_terminals(*h.host->sessions));
    return *live && (*live)->panes[term].command == "claude";
  })) << "the pane shows " << (*live)->panes[term].command;
  note_running_agents(*h.host, (*live)->panes);
  ASSERT_TRUE(h.record(term).running);
  EXPECT_EQ(h.record(term).running->kind, std::optional(AgentKind::claude));
  // Zero stands for an unknown time: at the first look the agent may have been running for long.
  // `conversation_since` then falls back to the terminal's creation time.
  EXPECT_EQ(h.record(term).running->changed_at, 0u);

  PaneMap panes = (*live)->panes;
  // A copy of the pane map is edited by hand, so the change of program is simulated without ending
  // the real process.
  panes[term].command = "bash";  // the agent ended: the shell decides first
  {
    std::lock_guard lock(h.host->terminals.mutex);
    // With the reporter set to claude, a shell in the pane must still mean that no agent runs. The
    // same reporter is what makes "node" below count as claude.
    h.host->terminals.value.of(term).reporter = "claude";
  }
  note_running_agents(*h.host, panes);
  EXPECT_EQ(h.record(term).running->kind, std::nullopt);
  EXPECT_GT(h.record(term).running->changed_at, 0u);

  panes[term].command = "node";  // the reporter names what a runtime runs
  note_running_agents(*h.host, panes);
  EXPECT_EQ(h.record(term).running->kind, std::optional(AgentKind::claude));

  // A terminal missing from the pane map loses its entry altogether, which differs from an entry
  // without a kind, as the shell left above.
  note_running_agents(*h.host, PaneMap{});
  EXPECT_FALSE(h.record(term).running);
}

// ---- input notes ----

TEST(InputNotes, InterruptKeysAreWholeInputsOnly) {
  // The bytes of one input and whether they count as an interrupt. Besides the raw Ctrl+C and
  // Escape bytes, the CSI u forms count: 27 is Escape, and 99 with modifier 5 is "c" with Ctrl.
  // Escape with Ctrl, `\x1b[27;5u`, does not, nor do two keys in one input, a plain "c" or an
  // empty input.
  struct Case {
    std::string bytes;
    bool interrupt;
  };
  const Case cases[] = {
      {"\x03", true},          {"\x1b", true},           {"\x1b[27u", true}, {"\x1b[99;5u", true},
      {"\x1b[27;5u", false},   {"\x1b\x1b", false},      {"\x03x", false},   {"", false},
      {"c", false},
  };
  // `PrintToString` escapes the control bytes, so a failing case can be read in the output instead
  // of acting on the terminal that shows it.
  for (const Case& c : cases) EXPECT_EQ(is_interrupt_key(as_bytes(c.bytes)), c.interrupt) << ::testing::PrintToString(c.bytes);
}

TEST(InputNotes, KeysTurnClaudesStatusAsTabled) {
  IntakeHost h;
  std::string term = h.create();
  h.take(term, "claude", hook("session-start.json"));
  // Follow-ups of the interrupts are put on this context. It is not run until the end of the test,
  // so the checks in between see only what a key changes at once.
  asio::io_context io;
  auto type = [&](const std::string& keys) {
    note_terminal_input(io.get_executor(), h.host, term, as_bytes(keys));
  };
  // The status carries the keys of Claude's prompt, by which typed input can be told apart: "1"
  // with Enter counts as an answer and gives working, while "x" leaves the prompt blocked and
  // Escape gives idle.
  TermStatus permission = blocked_status("permission", "Bash");
  permission.keys = claude_prompt_keys();

  set_terminal_status(h.host->terminals, term, permission, true);
  type("1\r");
  EXPECT_EQ(h.status(term).state, AgentState::working);

  set_terminal_status(h.host->terminals, term, permission, true);
  type("\x1b[6n");  // a reply of the viewer's terminal is no typing
  EXPECT_EQ(h.status(term).state, AgentState::blocked);
  type("x");
  EXPECT_EQ(h.status(term).state, AgentState::blocked);
  type("\x1b");
  EXPECT_EQ(h.status(term).state, AgentState::idle);

  set_terminal_status(h.host->terminals, term, blocked_status("question", "Which?"), true);
  type("\x03");
  EXPECT_EQ(h.status(term).state, AgentState::idle);

  // Not Claude's: the status stays, but a busy Codex notes the interrupt.
  std::string other = h.create();
  {
    // Both marks are planted by hand: the reporter makes this terminal Codex's, and the busy mark
    // gives the interrupt something to be noted against.
    std::lock_guard lock(h.host->terminals.mutex);
    h.host->terminals.value.of(other).codex.busy = true;
    h.host->terminals.value.of(other).reporter = "codex";
  }
  set_terminal_status(h.host->terminals, other, TermStatus{.state = AgentState::working}, true);
  note_terminal_input(io.get_executor(), h.host, other, as_bytes(std::string("\x1b")));
  EXPECT_EQ(h.status(other).state, AgentState::working);
  EXPECT_GT(h.record(other).codex.interrupted_at, 0u);
  // Runs what the interrupts left behind while the host is still alive.
  io.run();
}

TEST(InputNotes, AnIgnoredInterruptTurnsWorkingAgain) {
  IntakeHost h;
  DriverStandIns drivers;
  // Stands in for the real spinner check: a line beginning with this star counts as a spinner. The
  // follow-up after an interrupt uses it to see whether Claude is still at work.
  drivers.of(AgentKind::claude).spinner_line = [](std::string_view line) { return line.starts_with("\u273b"); };
  h.drivers(drivers);
  std::string spinning = h.create_running("claude", "claude-spinner");
  // The spinner has to be on the screen before the key is noted. The follow-up judges by the
  // screen, and an empty pane would leave the status idle.
  ASSERT_TRUE(eventually([&] { return h.screen(spinning).find("Thinking") != std::string::npos; }));
  h.take(spinning, "claude", hook("user-prompt-submit.json"));
  ASSERT_EQ(h.status(spinning).state, AgentState::working);

  asio::io_context io;
  note_terminal_input(io.get_executor(), h.host, spinning, as_bytes(std::string("\x1b")));
  // The context has not run yet, so this is the immediate effect. Only the follow-up, which finds
  // the spinner still there, may turn the status back.
  EXPECT_EQ(h.status(spinning).state, AgentState::idle) << "idle at once";
  io.run();  // the follow-up, 1.5 s later
  EXPECT_EQ(h.status(spinning).state, AgentState::working);

  // A screen without the spinner stays idle.
  std::string quiet = h.create();
  h.take(quiet, "claude", hook("user-prompt-submit.json"));
  // The first context has run out of work and is stopped, and would need a restart before running
  // again; a context of its own keeps the second case apart.
  asio::io_context second;
  note_terminal_input(second.get_executor(), h.host, quiet, as_bytes(std::string("\x1b")));
  second.run();
  EXPECT_EQ(h.status(quiet).state, AgentState::idle);
}

// ---- questions ----

TEST(Questions, FingerprintAndIdLimits) {
  // A fixed value pins the fingerprint itself, not just its stability within one run. A change to
  // how it is computed shows up here even if the comparisons below still hold.
  EXPECT_EQ(question_fingerprint(PendingAsk{.about = "abc"}), "ef09e0f4895a251d");
  PendingAsk ask{.about = "Pick", .choices = {{1, "Yes", false}, {2, "No", true}}, .asked = 1, .answerable = true};
  // The time of asking and the marked choice may change while the same question is on the screen,
  // so neither enters the fingerprint. A label does: "No" against "No!" makes it another question.
  PendingAsk later = ask;
  later.asked = 99;
  later.choices[1].marked = false;
  EXPECT_EQ(question_fingerprint(ask), question_fingerprint(later));
  later.choices[1].label = "No!";
  EXPECT_NE(question_fingerprint(ask), question_fingerprint(later));

  EXPECT_TRUE(question_id(ask));
  // The limit is tried on both sides: a text of 12000 bytes without choices still gets an id, and
  // one byte more gets none. A blank text gets none either, nor does a question that is not
  // answerable, which is the default.
  PendingAsk big{.about = std::string(12000, 'a'), .answerable = true};
  EXPECT_TRUE(question_id(big));
  big.about.push_back('a');
  EXPECT_FALSE(question_id(big));
  EXPECT_FALSE(question_id(PendingAsk{.about = "  \n", .answerable = true}));
  EXPECT_FALSE(question_id(PendingAsk{.about = "Pick"}));
}

struct PermissionHost : IntakeHost {
  std::string term = create();
  // Shared with the driver's function, which keeps its own reference, so the count lives on after
  // the constructor's locals are gone.
  std::shared_ptr<int> reads = std::make_shared<int>(0);

  // Each read of the screen sees a question of its own.
  explicit PermissionHost(bool distinct) {
    DriverStandIns drivers;
    // With `distinct`, successive reads show "Run make? 1", "Run make? 2" and so on, and so have
    // different ids. Without it the number stays 0, and repeated reads give one and the same id.
    drivers.questions([reads = reads, distinct](std::string_view, std::string_view) {
      int n = distinct ? ++*reads : 0;
      Question shown{.about = "Run make? " + std::to_string(n), .choices = {{1, "Yes"}, {2, "No"}}};
      return std::optional(ScreenQuestion{.shown = std::move(shown), .answerable = true});
    });
    // `this->` is needed, as the local variable of the same name hides the method.
    this->drivers(drivers);
    EXPECT_TRUE(eventually([&] { return command_started(*host->sessions, term); }));
    TermStatus permission = blocked_status("permission", "Bash");
    permission.keys = claude_prompt_keys();
    set_terminal_status(host->terminals, term, permission, true);
  }

  // Starts both answers before the context runs, so they interleave where they wait instead of
  // following one another. `run` returns once both have ended, which is why the results can be
  // taken out without a check.
  std::pair<Result<PendingAsk>, Result<PendingAsk>> two_answers() {
    asio::io_context io;
    std::optional<Result<PendingAsk>> first, second;
    testing::spawn_into(io, answer_permission(host, term, false), first);
    testing::spawn_into(io, answer_permission(host, term, false), second);
    io.run();
    return {std::move(*first), std::move(*second)};
  }
};

TEST(AnswerPermission, ConcurrentAnswersOfOnePrompt) {
  // The rule holds whether or not the two reads saw the same text: one answer wins and the other
  // is refused. What counts is that the status was changed in between, not that the questions
  // differ.
  for (bool distinct : {false, true}) {
    PermissionHost h(distinct);
    std::uint64_t before = h.status(h.term).updated_at;
    auto [first, second] = h.two_answers();
    // Both read the prompt before either recorded: the later finds it changed.
    ASSERT_NE(first.ok(), second.ok()) << distinct;
    const Result<PendingAsk>& won = first ? first : second;
    const Result<PendingAsk>& lost = first ? second : first;
    EXPECT_EQ(lost.error().message, "the terminal is no longer asking that; open it to see what it asks now");
    // Recording the winner stamps the status anew, so its `asked` lies after the time read before.
    // The status also keeps the winner's question id as its approval.
    EXPECT_GT(won->asked, before);
    EXPECT_EQ(h.status(h.term).approval, question_id(*won));
  }
}

// Here the second answer starts after the first was recorded, unlike the concurrent case. It finds
// its own question already noted and gets the same `asked` back, without a new stamp that would
// make the first answer look outdated.
TEST(AnswerPermission, ASecondAnswerOfTheSamePromptChangesNothing) {
  PermissionHost h(false);
  auto first = run(answer_permission(h.host, h.term, false));
  auto second = run(answer_permission(h.host, h.term, false));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->asked, second->asked);
  EXPECT_EQ(h.status(h.term).updated_at, first->asked);
}

TEST(AnswerPermission, ViewersNotWaitingAndDeliveredAnswers) {
  PermissionHost h(false);
  TermStatus before = h.status(h.term);
  // With the last argument true the prompt is only looked at. The comparison covers the whole
  // status, so neither an approval nor a new time may have been written.
  auto viewed = run(answer_permission(h.host, h.term, true));
  ASSERT_TRUE(viewed);
  EXPECT_EQ(h.status(h.term), before);

  auto answered = run(answer_permission(h.host, h.term, false));
  ASSERT_TRUE(answered);
  // Marks the answer as delivered, naming it by the time and the question id that the status
  // holds. From then on the same prompt on the screen no longer counts as open, though the status
  // itself is still blocked.
  ASSERT_TRUE(mark_status_answer_sent(h.host->terminals, h.term, answered->asked, *h.status(h.term).approval));
  auto again = run(answer_permission(h.host, h.term, false));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "the terminal is no longer asking that; open it to see what it asks now");

  // A status that is not blocked is refused with a message of its own, different from the one for
  // a prompt that has changed or was already answered.
  set_terminal_status(h.host->terminals, h.term, TermStatus{.state = AgentState::working}, true);
  auto idle = run(answer_permission(h.host, h.term, false));
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().message, "nothing to answer: the terminal is not waiting");
}

TEST(PendingAsk, FallsBackToTheStatusTexts) {
  IntakeHost h;
  std::string term = h.create();
  TermStatus status = blocked_status("permission", "Bash");
  status.detail = "rm -rf build";
  status.updated_at = 7;
  // Without an agent no screen can be judged, so the texts of the status are used. For a
  // permission the detail, "rm -rf build", is the subject, and the status time 7 becomes `asked`.
  // The expected value leaves out choices and `answerable`, so the result must have neither.
  auto ask = run(read_pending_ask(h.host, term, status, std::nullopt));
  ASSERT_TRUE(ask);
  EXPECT_EQ(*ask, (PendingAsk{.about = "rm -rf build", .asked = 7}));
  // The same status read as a question takes its main text, "Bash", and leaves the detail aside,
  // even with an agent named.
  status.kind = "question";
  ask = run(read_pending_ask(h.host, term, status, AgentKind::claude));
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->about, "Bash");

  // A permission read whose screen holds a model menu, or whose Claude
  // choices are not yes and no, cannot be answered by choosing.
  DriverStandIns drivers;
  // The flag is shared with the driver's function, so the test can take the menu off the screen
  // later without handing over new drivers.
  std::shared_ptr<bool> menu = std::make_shared<bool>(true);
  drivers.questions([](std::string_view, std::string_view) {
    Question shown{.about = "Go?", .choices = {{1, "Yes"}, {2, "No"}}};
    return std::optional(ScreenQuestion{.shown = std::move(shown), .answerable = true});
  });
  drivers.model_menus([menu](std::string_view, const std::optional<Question>&) {
    return *menu ? std::optional(ModelMenu{}) : std::nullopt;
  });
  h.drivers(drivers);
  status.kind = "permission";
  // The question read from the screen says it is answerable, but a menu found beside it overrules
  // that. With the menu gone, and with the choices Yes and No, Claude's prompt below may be
  // answered by choosing.
  EXPECT_FALSE(run(read_pending_ask(h.host, term, status, AgentKind::codex))->answerable);
  *menu = false;
  EXPECT_TRUE(run(read_pending_ask(h.host, term, status, AgentKind::claude))->answerable);
}

TEST(PressEscape, PressesAgainWhenOpencodeAsksForASecondEscape) {
  IntakeHost h;
  // The screen script gets this path as its argument and keeps its count of Escapes there, so the
  // test counts the keys that reached the program and not those that were sent.
  std::string count = (h.home.home() / "escapes").string();
  std::string term = h.create_running("opencode", "opencode-working", count);
  // The working line must be up before the press, as it decides whether a second press may follow;
  // too early a press would be taken for the quiet case below.
  ASSERT_TRUE(eventually([&] { return h.screen(term).find("esc interrupt") != std::string::npos; }));
  auto pressed = run(press_escape(h.host, term));
  ASSERT_TRUE(pressed) << pressed.error().message;
  // The program writes the count after reading the key, which may be later than the return of
  // `press_escape`; hence the wait. Exactly "2" also rules out a third press.
  ASSERT_TRUE(eventually([&] { return testing::read_file(count) == "2\n"; })) << testing::read_file(count);
  EXPECT_NE(h.screen(term).find("ready"), std::string::npos);

  // With no working line the first press is the only one.
  std::string quiet = h.create("shell");
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(press_escape(h.host, quiet)));
  // The upper limit shows that the call does not sit out a long wait for a second request when
  // there is no working line.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// ---- screen reads ----

TEST(ScreenReads, LiveTerminalAndSignInLookups) {
  IntakeHost h;
  std::string term = h.create();
  auto folder = run(find_live_terminal(h.host, term));
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_FALSE(folder->empty());
  // An ordinary agent's terminal is live but has no sign-in going on, so the lookup must refuse it
  // instead of reading its screen as a sign-in step.
  auto sign_in = run(sign_in_step(h.host, term));
  ASSERT_FALSE(sign_in);
  EXPECT_EQ(sign_in.error().message, "nobody is being signed in there");
  EXPECT_EQ(run(find_live_terminal(h.host, "abcdef12")).error().message, "no such terminal: abcdef12");

  // Two fields decide: the agent must be "login" and the session must name the agent asked for.
  // For "codex", 2 fails on the first and 3 on the second, so 1 and 4 stay, in their order. Asking
  // for "opencode" afterwards empties the list.
  std::vector<Term> terms{{.id = "1", .agent = "login", .agent_session = "codex"},
                          {.id = "2", .agent = "claude", .agent_session = "codex"},
                          {.id = "3", .agent = "login", .agent_session = "claude"},
                          {.id = "4", .agent = "login", .agent_session = "codex"}};
  keep_login_sessions(terms, "codex");
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0].id, "1");
  EXPECT_EQ(terms[1].id, "4");
  keep_login_sessions(terms, "opencode");
  EXPECT_TRUE(terms.empty());
}

// ---- the enlarged window ----

struct AskerHost : IntakeHost {
  std::string term;
  AskerHost() {
    DriverStandIns drivers;
    AgentDriver& claude = drivers.of(AgentKind::claude);
    // The three checks are simple searches in the captured text, matched to what the asker script
    // draws. `prompt_shown` is false throughout, so the screen never passes for Claude's ordinary
    // input prompt.
    claude.question_box = [](std::string_view s) { return s.find("box") != std::string_view::npos; };
    claude.more_choices = [](std::string_view s) { return s.find(" more") != std::string_view::npos; };
    claude.prompt_shown = [](std::string_view) { return false; };
    this->drivers(drivers);
    term = create_running("claude", "asker");
    // Waits until the cut-off list is drawn: a read before that would find neither the box nor
    // anything to enlarge.
    EXPECT_TRUE(eventually([&] { return screen(term).find(" more") != std::string::npos; }));
    set_terminal_status(host->terminals, term, blocked_status("question", "Which file?"), true);
  }
  // Reads the present value of the terminal's size hold. While it is true, sizes sent by viewers
  // are kept back and not applied to the window.
  bool held() { return size_hold_for(*host, term)->subscribe().borrow(); }
};

TEST(FullQuestion, TheWindowGrowsForTheWholeListAndComesBack) {
  AskerHost h;
  asio::io_context io;
  // The outer optional is filled when the coroutine ends, the inner one when the window was in
  // fact enlarged. Keeping `read` alive keeps the window tall and the answer lock taken.
  std::optional<std::optional<WindowHold>> read;
  testing::spawn_into(io, read_choice_question(h.host, h.term), read);
  io.run();
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(h.size(h.term), std::pair(80u, kEnlargedRows));
  EXPECT_TRUE(h.held()) << "viewers' sizes wait";
  // The old size is kept in a tmux option of the window itself, so it outlasts this process; a
  // later start of the daemon can restore from it.
  EXPECT_EQ(h.saved_size_option(h.term), "80x24\n");
  EXPECT_NE(h.screen(h.term).find("40. choice 40"), std::string::npos);
  EXPECT_EQ(h.screen(h.term).find(" more"), std::string::npos);

  // A second read waits for the first restore and starts from the old size.
  std::optional<std::optional<WindowHold>> second;
  testing::spawn_into(io, read_choice_question(h.host, h.term), second);
  // The context stopped when it ran out of work, and without a restart the next run would return
  // at once. The same goes for the restarts further down.
  io.restart();
  io.run_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(second) << "the answer lock is still held";
  // Dropping the hold does not shrink the window by itself: the restore is work for the context,
  // and happens in the loop below, where the second read can then get the lock.
  read->reset();
  io.restart();
  // Runs one handler at a time and ends as soon as the second read is done. If nothing happens for
  // 10 seconds the loop ends too, and the assertion after it fails instead of the test hanging.
  while (!second && io.run_one_for(std::chrono::seconds(10))) {
  }
  ASSERT_TRUE(second && *second);
  // The saved size is 24 rows and not the enlarged height. Had the second read begun before the
  // first restore, it would have saved the tall window as the one to go back to.
  EXPECT_EQ((*second)->saved_rows(), 24u);
  second->reset();
  io.restart();
  io.run();
  EXPECT_EQ(h.size(h.term), std::pair(80u, 24u));
  EXPECT_FALSE(h.held());
  EXPECT_EQ(h.saved_size_option(h.term), "");
  // The program draws again only after it learns of the smaller window, so the cut-off list may
  // return a moment after the size does.
  EXPECT_TRUE(eventually([&] { return h.screen(h.term).find(" more") != std::string::npos; }));
}

TEST(FullQuestion, AViewersResizeWaitsUntilTheWindowIsBack) {
  AskerHost h;
  asio::io_context io;
  net::testing::run(io, [&]() -> asio::awaitable<void> {
    // The streams share the size hold of this terminal with the question read; that is how they
    // learn that a resize has to wait.
    testing::TermStreams streams(io, h.clock, h.host->sessions, size_hold_for(*h.host, h.term));
    records::Open open{.term = h.term, .cols = 80, .rows = 24};
    std::unique_ptr<testing::TermViewer> viewer = co_await streams.open(open);
    // The first replay shows that the viewer is attached and that its opening size of 80 by 24 has
    // been dealt with, so the later resize is the one under test.
    EXPECT_TRUE(co_await viewer->wait([&] { return viewer->log().replays >= 1; }));

    std::optional<WindowHold> hold = co_await read_choice_question(h.host, h.term);
    EXPECT_TRUE(hold);
    co_await viewer->send(1, R"({"cols":100,"rows":30})");
    // Keys after the resize: once they arrive the resize has been taken.
    co_await viewer->send(0, "x");
    EXPECT_TRUE(co_await testing::wait_until([&] { return !streams.typed().empty(); }));
    EXPECT_EQ(h.size(h.term), std::pair(80u, kEnlargedRows)) << "the question is still being read";

    hold.reset();
    EXPECT_TRUE(co_await testing::wait_until([&] { return !h.held(); }));
    // The waiting size must be applied after the restore: ending at 80 by 24 would mean the
    // viewer's request was lost.
    EXPECT_TRUE(co_await testing::wait_until([&] { return h.size(h.term) == std::pair(100u, 30u); }))
        << "the viewer's size once the window is back";
    EXPECT_EQ(h.saved_size_option(h.term), "");
    streams.close();
  });
}

TEST(FullQuestion, NothingToEnlarge) {
  AskerHost h;
  // A permission prompt has no long list to read, so the window is left as it is, even though the
  // screen still shows " more".
  set_terminal_status(h.host->terminals, h.term, blocked_status("permission", "Bash"), true);
  EXPECT_FALSE(run(read_choice_question(h.host, h.term)));
  EXPECT_TRUE(answer_lock_for(*h.host, h.term)->try_lock()) << "a permission never takes the lock";

  set_terminal_status(h.host->terminals, h.term, blocked_status("question", "Which file?"), true);
  // At 260 rows there is nothing to gain, so no hold is given and the size stays. This path gives
  // up after the question status has been accepted, so the checks below make sure that neither the
  // answer lock nor the size hold is left behind.
  ASSERT_TRUE(run(tmux::resize_window(*h.host->sessions, h.term, 80, 260)));
  EXPECT_FALSE(run(read_choice_question(h.host, h.term)));
  EXPECT_EQ(h.size(h.term), std::pair(80u, 260u));
  EXPECT_TRUE(answer_lock_for(*h.host, h.term)->try_lock());
  EXPECT_FALSE(h.held());
}

TEST(FullQuestion, AWindowResizedMeanwhileIsLeftAlone) {
  AskerHost h;
  asio::io_context io;
  std::optional<std::optional<WindowHold>> read;
  testing::spawn_into(io, read_choice_question(h.host, h.term), read);
  io.run();
  ASSERT_TRUE(read && *read);
  // Someone else changes the size while the hold lives. The restore must notice that the window no
  // longer has the enlarged size and not force it back to 80 by 24, yet still release the size
  // hold and the lock.
  ASSERT_TRUE(run(tmux::resize_window(*h.host->sessions, h.term, 100, 40)));
  read->reset();
  io.restart();
  io.run();
  EXPECT_EQ(h.size(h.term), std::pair(100u, 40u));
  EXPECT_FALSE(h.held());
  EXPECT_TRUE(answer_lock_for(*h.host, h.term)->try_lock());
}

TEST(FullQuestion, ADaemonStoppedWhileEnlargedRestoresAtItsNextStart) {
  AskerHost h;
  {
    // The runtime goes with the hold still alive: its restore never runs,
    // as when the daemon is stopped.
    auto io = std::make_unique<asio::io_context>();
    std::optional<std::optional<WindowHold>> read;
    testing::spawn_into(*io, read_choice_question(h.host, h.term), read);
    io->run();
    ASSERT_TRUE(read && *read);
    read->reset();
    io.reset();
  }
  // Confirms that the window was really left tall; otherwise the restore below would have nothing
  // to prove.
  ASSERT_EQ(h.size(h.term), std::pair(80u, kEnlargedRows));
  // A second host over the same paths plays the next start. It has no hold in memory, so the size
  // saved in the tmux option is what it can go by. The option must be gone afterwards, or a
  // further start would restore once more.
  auto sessions = open_sessions(h.home.paths(), h.clock);
  ASSERT_TRUE(sessions);
  auto next = new_host_context(std::move(*sessions), std::nullopt);
  run(restore_enlarged_windows(next));
  EXPECT_EQ(h.size(h.term), std::pair(80u, 24u));
  EXPECT_EQ(h.saved_size_option(h.term), "");
}

}  // namespace
}  // namespace corvanel::daemon

namespace corvanel::daemon {
namespace {

// ---- the current conversation ----

TEST(CurrentConversation, ClaudesSessionFileOfAGrandchildProcess) {
  IntakeHost h;
  std::filesystem::path claude = h.home.folder("claude-config");
  std::filesystem::create_directories(claude / "sessions");
  {
    std::lock_guard lock(h.host->data_paths.mutex);
    // Points the host at a Claude folder inside the test's home, so the lookup does not read the
    // sessions of the person running the tests.
    h.host->data_paths.value.claude = claude;
  }
  // The screen script writes the process id of its inner agent here. The test needs it, as the
  // session file is named after that process and not after the pane's own.
  std::string pid_file = (h.home.home() / "agent-pid").string();
  std::string term = h.create_running("claude", "claude-grandchild", pid_file);
  ASSERT_TRUE(eventually([&] { return !testing::read_file(pid_file).empty(); }));
  std::string pid = testing::read_file(pid_file);
  // Cuts the trailing newline, which would otherwise end up in the file name. For "41\n" the last
  // other character is at 1, so everything from 2 on is erased.
  pid.erase(pid.find_last_not_of('\n') + 1);
  ASSERT_TRUE(eventually([&] {
    auto live = run(live_terminals(*h.host->sessions));
    return live && live->panes[term].command == "claude";
  }));

  // No session file yet: the hook record's conversation decides, unconfirmed.
  auto first = run(current_conversation(h.host, term));
  ASSERT_TRUE(first && *first) << (first ? "no agent" : first.error().message);
  EXPECT_EQ((*first)->agent, AgentKind::claude);
  EXPECT_FALSE((*first)->confirmed);
  auto stored = find_terminal(*h.host->sessions, term);
  ASSERT_TRUE(stored);
  // With no change of agent stamped, the conversation counts from the terminal's creation.
  EXPECT_EQ((*first)->since, stored->created_at);
  EXPECT_FALSE((*first)->cwd.empty());

  // The file appears after the first look. The look that follows must still use the remembered
  // search, which found nothing, and so stays unconfirmed.
  std::ofstream(claude / "sessions" / (pid + ".json")) << R"({"pid":)" << pid << R"(,"sessionId":"live-1"})";
  auto cached = run(current_conversation(h.host, term));
  ASSERT_TRUE(cached && *cached);
  EXPECT_FALSE((*cached)->confirmed) << "no second walk within 5 seconds";

  {
    std::lock_guard lock(h.host->terminals.mutex);
    // Forgets the remembered process, which forces a new walk through the process tree without
    // waiting out the 5 seconds.
    h.host->terminals.value.of(term).claude.process.reset();
  }
  auto walked = run(current_conversation(h.host, term));
  ASSERT_TRUE(walked && *walked);
  EXPECT_TRUE((*walked)->confirmed);
  EXPECT_EQ((*walked)->session, "live-1");
  ASSERT_TRUE(h.record(term).claude.process);
  // The process found must be the inner one that wrote its id, which shows that the walk goes down
  // past the pane's direct children.
  EXPECT_EQ(std::to_string(h.record(term).claude.process->pid), pid);
}

// A Codex terminal whose pane runs codex, with its app-server socket where
// start.sh would link it.
struct CodexTerminal {
  IntakeHost& h;
  std::string term;
  std::filesystem::path socket;
  // The terminal comes first, since the socket's path depends on its id. The folder is made here
  // so that a test can start its server there; until one does, no socket exists. The host is kept
  // by reference and must outlive this object.
  explicit CodexTerminal(IntakeHost& host) : h(host) {
    term = h.create("codex");
    EXPECT_TRUE(eventually([&] {
      auto live = run(live_terminals(*h.host->sessions));
      return live && live->panes[term].command == "codex";
    }));
    auto path = codex_live_socket(*h.host, term);
    EXPECT_TRUE(path);
    socket = path ? *path : std::filesystem::path();
    std::filesystem::create_directories(socket.parent_path());
  }
  Result<std::optional<LiveConversation>> look() { return run(current_conversation(h.host, term)); }
  // A copy of the remembered answer, if there is one. An entry without a thread means the server
  // was asked and named none, while no entry means the next look asks again.
  std::optional<CodexLiveThread> kept() { return h.record(term).codex.live; }
};

const std::string kCodexThread = "0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

TEST(CurrentConversation, CodexThreadFromItsAppServerIsKeptFourSeconds) {
  IntakeHost h;
  CodexTerminal codex(h);
  // Two stored sessions with different names, so that the fallback at the end of the test shows
  // which one it takes: the last session goes before the agent session.
  run(set_agent_session(*h.host->sessions, codex.term, "stored-agent"));
  run(set_last_session(*h.host->sessions, codex.term, "stored-last"));
  std::string cwd = h.home.folder("work").string();
  corvanel::testing::CodexAppServer server(codex.socket, corvanel::testing::CodexAppServer::idle_thread(kCodexThread, cwd));
  // The topic comes from the pane's title. The part after the bar names the program and is
  // dropped, which leaves "Fix the parser".
  std::vector<std::string> title{"select-pane", "-t", tmux::pane_target(codex.term), "-T", "Fix the parser | codex"};
  ASSERT_TRUE(run(tmux::run_tmux(h.host->sessions->tmux_server(), std::move(title))));

  auto first = codex.look();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->topic, "Fix the parser");
  EXPECT_EQ((*first)->session, kCodexThread);
  EXPECT_TRUE((*first)->confirmed);
  EXPECT_TRUE((*first)->managed);
  auto again = codex.look();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->session, kCodexThread);
  EXPECT_EQ(server.connections(), 1u) << "a second lookup within 4 s asks nobody";

  // A change of folder or of the agent run, or an answer 4 s old, asks again.
  using Change = std::function<void(CodexLiveThread&)>;
  // Each entry spoils one thing that the remembered answer depends on. The age is moved back by 4
  // seconds instead of waiting for them.
  const std::pair<const char*, Change> changes[] = {
      {"folder", [](CodexLiveThread& kept) { kept.cwd = "/elsewhere"; }},
      {"since", [](CodexLiveThread& kept) { kept.since += 1; }},
      {"age", [](CodexLiveThread& kept) { kept.checked_at -= std::chrono::seconds(4); }},
  };
  // The count starts at 1 and must rise by exactly one per change, to 2, 3 and 4. More would mean
  // that one look asks twice, fewer that a stale answer was used.
  std::size_t asked = server.connections();
  for (const auto& [name, change] : changes) {
    {
      std::lock_guard lock(h.host->terminals.mutex);
      change(*h.host->terminals.value.of(codex.term).codex.live);
    }
    auto fresh = codex.look();
    ASSERT_TRUE(fresh && *fresh) << name;
    EXPECT_EQ(server.connections(), ++asked) << name;
    ASSERT_TRUE(codex.kept()) << name;
    // The folder is the real one again, so the entry was replaced by the new answer and not merely
    // left as it was after the check.
    EXPECT_EQ(codex.kept()->cwd, cwd) << name;
  }

  // The socket gone: the entry goes and the stored session stands, unconfirmed.
  std::filesystem::remove(codex.socket);
  auto gone = codex.look();
  ASSERT_TRUE(gone && *gone);
  EXPECT_EQ((*gone)->session, "stored-last");
  EXPECT_FALSE((*gone)->confirmed);
  EXPECT_FALSE(codex.kept());
}

TEST(CurrentConversation, ASilentCodexServerGivesTheStoredSessionAndIsNotKept) {
  IntakeHost h;
  CodexTerminal codex(h);
  run(set_agent_session(*h.host->sessions, codex.term, "stored-agent"));
  // The server accepts requests but sends nothing back, so the lookup has to run into its time
  // limit, which the lower bound on the elapsed time checks.
  corvanel::testing::CodexAppServer server(codex.socket, [](const json::object&) { return std::vector<std::string>{}; });
  auto start = std::chrono::steady_clock::now();
  auto silent = codex.look();
  EXPECT_GE(std::chrono::steady_clock::now() - start, kCodexActiveThreadLimit);
  ASSERT_TRUE(silent && *silent);
  EXPECT_EQ((*silent)->session, "stored-agent");
  EXPECT_FALSE((*silent)->confirmed);
  // Silence is no answer and is not remembered, so the next look tries again. A refusal, as below,
  // is an answer and is kept, which spares further questions for a while.
  EXPECT_FALSE(codex.kept());

  // A server that answers without a thread is kept as "none".
  std::filesystem::remove(codex.socket);
  corvanel::testing::CodexAppServer refusing(codex.socket, [](const json::object& request) {
    const json::value* id = request.if_contains("id");
    // A message without an id is a notification in JSON-RPC and gets no reply; the error goes to
    // real requests and carries their id.
    if (!id) return std::vector<std::string>{};
    return std::vector<std::string>{corvanel::testing::codex_error(id->to_number<std::uint64_t>())};
  });
  auto refused = codex.look();
  ASSERT_TRUE(refused && *refused);
  EXPECT_FALSE((*refused)->confirmed);
  ASSERT_TRUE(codex.kept());
  EXPECT_FALSE(codex.kept()->thread);
  forget_codex_live(*h.host, codex.term);
  EXPECT_FALSE(codex.kept());
}

TEST(CurrentConversation, OthersOfTheSameAgentInTheSameFolderWithTheirTopics) {
  IntakeHost h;
  // Creates an opencode terminal in a folder of its own choosing. A failure is reported here and
  // gives an empty id, so the later waits fail instead of reading a missing result.
  auto in_folder = [&](const std::string& folder) {
    TerminalSpec plan{.cwd = h.home.folder(folder).string(), .agent = "opencode", .cols = 80, .rows = 24};
    auto made = run(create_terminal(*h.host->sessions, std::move(plan)));
    EXPECT_TRUE(made);
    return made ? made->id : std::string();
  };
  std::string a = in_folder("work"), b = in_folder("work"), away = in_folder("away");
  std::string shell = h.create("shell");
  // All three must show as running opencode before the look. Others are found by their running
  // agent, and a late one would be missing from the list for the wrong reason.
  ASSERT_TRUE(eventually([&] {
    auto live = run(live_terminals(*h.host->sessions));
    return live && live->panes[a].command == "opencode" && live->panes[b].command == "opencode" &&
           live->panes[away].command == "opencode";
  }));
  // The titles check the clean-up of the topic: the leading "OC | " is dropped and the run of
  // spaces shrinks to one, so "OC | Fix   the parser" gives "Fix the parser".
  for (const auto& [term, title] : {std::pair{a, "OC | Fix   the parser"}, std::pair{b, "OC | Write docs"}}) {
    std::vector<std::string> arguments{"select-pane", "-t", tmux::pane_target(term), "-T", title};
    ASSERT_TRUE(run(tmux::run_tmux(h.host->sessions->tmux_server(), std::move(arguments))));
  }
  // Only b reports a session, so its entry among the others has an id as well as a topic. Its
  // start time is that of its terminal, as no change of agent was stamped.
  h.take(b, "opencode", json::parse(R"({"type":"session.execution.started","properties":{"sessionID":"ses_b"}})"));

  auto live = run(current_conversation(h.host, a));
  ASSERT_TRUE(live && *live);
  EXPECT_EQ((*live)->topic, "Fix the parser");
  auto created_b = find_terminal(*h.host->sessions, b);
  ASSERT_TRUE(created_b);
  std::vector<OtherConversation> want{{.session = "ses_b", .topic = "Write docs", .since = created_b->created_at}};
  EXPECT_EQ((*live)->others, want) << "the terminal in another folder and the shell are not listed";

  // The same look from the other side: b sees a and not itself.
  auto from_b = run(current_conversation(h.host, b));
  ASSERT_TRUE(from_b && *from_b);
  ASSERT_EQ((*from_b)->others.size(), 1u);
  EXPECT_EQ((*from_b)->others[0].topic, "Fix the parser");
}

TEST(CurrentConversation, ClosedTerminalsShellsAndRecordedSessions) {
  IntakeHost h;
  auto closed = run(current_conversation(h.host, "abcdef12"));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "the terminal was closed");

  std::string shell = h.create("shell");
  ASSERT_TRUE(eventually([&] { return command_started(*h.host->sessions, shell); }));
  // A shell is a success without a conversation, unlike the closed terminal above, which is an
  // error. Callers have to check both layers.
  auto none = run(current_conversation(h.host, shell));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // opencode: the session its plug-in reported, confirmed.
  std::string opencode = h.create("opencode");
  ASSERT_TRUE(eventually([&] {
    auto live = run(live_terminals(*h.host->sessions));
    return live && live->panes[opencode].command == "opencode";
  }));
  h.take(opencode, "opencode", json::parse(R"({"type":"session.execution.started","properties":{"sessionID":"ses_9"}})"));
  auto live = run(current_conversation(h.host, opencode));
  ASSERT_TRUE(live && *live);
  EXPECT_EQ((*live)->session, "ses_9");
  EXPECT_TRUE((*live)->confirmed);

  // The start of a conversation is the time the agent last changed, if known. Without a change, or
  // with the unknown time 0, the terminal's creation at 100 stands; a stamp of 250 replaces it.
  Term term{.created_at = 100};
  EXPECT_EQ(conversation_since(std::nullopt, term), 100u);
  EXPECT_EQ(conversation_since(AgentChange{.changed_at = 0}, term), 100u);
  EXPECT_EQ(conversation_since(AgentChange{.changed_at = 250}, term), 250u);
}

}  // namespace
}  // namespace corvanel::daemon
