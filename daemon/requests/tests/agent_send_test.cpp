// Typing into agents: the outcome watch on its own, then send_to_agent
// against the screen-agent stand-in in real tmux, where "sent" must
// always mean the stand-in took the text.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json.hpp>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "daemon/agent_io/agent_send.hpp"
#include "daemon/agent_io/queue_delivery.hpp"
#include "daemon/agent_io/queue_store.hpp"
#include "daemon/agents/status_map.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/requests/dispatch.hpp"
#include "daemon/requests/queue_op.hpp"
#include "daemon/terminals/lifecycle.hpp"
#include "daemon/terminals/tests/registry_fixture.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RegistryHome;
using testing::read_file;
using testing::run;
using testing::write_file;
using Time = std::chrono::steady_clock::time_point;

// One pass of the watch: the screen at `at` after the paste, and what the
// watch must do then. Presses asked for are made at once.
struct Pass {
  std::chrono::milliseconds at;
  // No value stands for a screen on which no input box was found, which differs from an empty box.
  std::optional<std::string> box;
  OutcomeStep::Kind kind;
  // The reason expected with an answer. It stays empty for waits, for presses and for an answer
  // that means the text was taken.
  std::string why = {};
  bool asks = false;
  bool pasting = false;
};

// One simulated delivery: the box as it was before the paste, the message, and the screens that
// follow in order of time.
struct WatchCase {
  std::string name;
  AgentKind agent;
  std::string before;
  std::string message;
  std::vector<Pass> passes;
};

// Runs the watch without a terminal and without sleeping: the times are offsets from a fixed
// start, so limits of several seconds are tested at once and exactly.
TEST(DeliveryWatch, DecidesFromTheBoxBeforeAndAfterEnter) {
  using K = OutcomeStep::Kind;
  // The same prompt mark stands before typed text and before the agent's own suggestion, so a box
  // that is not empty does not by itself prove that the paste arrived.
  const std::string typed = "\u276f fix the parser";
  const std::string hint = "\u276f Try \"write a test\"";
  // In the second case Enter is pressed at 100 ms. At 1500 ms just 1400 ms have passed, so the
  // watch waits; at 1700 ms it is 1600 ms, over 1.5 s, and it presses again. The next gap is 3 s:
  // 4600 ms is 2900 ms later and waits, 4800 ms is 3100 ms later and presses. In the opencode case
  // the unchanged box gets Enter at 5100 ms, past the 5 s limit; 6000 ms is 900 ms after that
  // press and waits, 7100 ms is the full 2 s after it and counts as taken.
  std::vector<WatchCase> cases = {
      {"shown twice, then cleared",
       AgentKind::claude,
       "\u276f ",
       "fix the parser",
       {{0ms, typed, K::wait}, {100ms, typed, K::press_enter}, {200ms, "\u276f ", K::answer}}},
      {"a box that keeps the text is pressed again after 1.5 s, then 3 s",
       AgentKind::claude,
       "\u276f ",
       "fix the parser",
       {{0ms, typed, K::wait},
        {100ms, typed, K::press_enter},
        {1500ms, typed, K::wait},
        {1700ms, typed, K::press_enter},
        {4600ms, typed, K::wait},
        {4800ms, typed, K::press_enter},
        {4900ms, "\u276f ", K::answer}}},
      {"the box gone after Enter", AgentKind::claude, "\u276f ", "fix the parser",
       {{0ms, typed, K::wait}, {100ms, typed, K::press_enter}, {200ms, std::nullopt, K::answer}}},
      {"a question before Enter", AgentKind::claude, "\u276f ", "fix the parser",
       {{0ms, typed, K::wait}, {100ms, typed, K::answer, "asks", true}}},
      {"still pasting holds Enter back", AgentKind::claude, "\u276f ", "fix the parser",
       {{0ms, typed, K::wait}, {100ms, typed, K::wait, "", false, true}, {200ms, typed, K::press_enter}}},
      {"a paste that changes nothing still gets Enter after 5 s, and counts after 2 s more",
       AgentKind::opencode,
       "\u2503  Ask anything",
       "fix the parser",
       {{0ms, "\u2503  Ask anything", K::wait},
        {4900ms, "\u2503  Ask anything", K::wait},
        {5100ms, "\u2503  Ask anything", K::press_enter},
        {6000ms, "\u2503  Ask anything", K::wait},
        {7100ms, "\u2503  Ask anything", K::answer}}},
      {"over the suggestion the text must show as typed", AgentKind::claude, hint, "fix the parser",
       {{0ms, hint, K::wait}, {5100ms, hint, K::answer, "unsure"}}},
      {"over the suggestion, a box that keeps the text is unsure after 5 s",
       AgentKind::claude,
       hint,
       "fix the parser",
       {{0ms, typed, K::wait},
        {100ms, typed, K::press_enter},
        {200ms, typed, K::wait},
        {300ms, typed, K::wait},
        {5200ms, typed, K::answer, "unsure"}}},
  };
  for (const WatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    Time start{};
    // A new watch for each case, since it carries what it has seen and pressed from one pass to
    // the next.
    DeliveryWatch watch(c.agent, c.before, c.message, start);
    for (const Pass& pass : c.passes) {
      SCOPED_TRACE(pass.at.count());
      OutcomeView view{.box = pass.box, .asks = pass.asks, .pasting = pass.pasting};
      OutcomeStep step = watch.step(view, start + pass.at);
      // A wrong step ends the test here, because the passes after it build on the state this one
      // left.
      ASSERT_EQ(step.kind, pass.kind);
      EXPECT_EQ(step.why, pass.why);
      // The watch asks for a press but does not make it. It has to be told the time, from which it
      // measures the wait before the next press.
      if (step.kind == K::press_enter) watch.pressed(start + pass.at);
    }
  }
  DeliveryWatch watch(AgentKind::codex, "", "x", Time{});
  // One millisecond under the limit is still in time, and exactly 30 s is expired, so the limit
  // itself belongs to the expired side.
  EXPECT_FALSE(watch.expired(Time{} + 29999ms));
  EXPECT_TRUE(watch.expired(Time{} + 30s));
}

fs::path screen_agent() { return fs::path(SUPPORT_DIR) / "screen-agent"; }

// A host on a private tmux server whose agents are the screen-agent.
class Typing : public ::testing::Test {
 protected:
  void SetUp() override {
    // bash runs the pane's command in place, so tmux names the stand-in's
    // own program as the pane's command, as it does for the real agents.
    setenv("SHELL", "/bin/bash", 1);
    // The registry lives in the fixture's own home folder, so the terminals of these tests stay
    // apart from those of the person running them.
    auto sessions = open_sessions(home.paths(), clock);
    ASSERT_TRUE(sessions) << display_session_error(sessions.error());
    host = new_host_context(std::move(*sessions), std::nullopt);
  }

  // A terminal of `agent` running the stand-in with `settings`.
  // With `delay`, the agent's program starts that much later and nothing
  // waits for it here. With `by_hand`, the terminal is a plain shell in
  // which the person starts the agent: the stand-in then runs under the
  // agent's own name, which is how the daemon knows it.
  std::string start(const std::string& agent, std::map<std::string, std::string> settings = {},
                    std::string delay = {}, bool by_hand = false) {
    // Each terminal gets a folder of its own. The log, keys and pasted members are pointed at the
    // newest one, so after a second start the helpers that read them no longer tell about the
    // first terminal.
    ++made;
    fs::path dir = home.folder("case" + std::to_string(made));
    log = dir / "log";
    keys = dir / "keys";
    pasted = dir / "pasted";
    settings["SCREEN_AGENT"] = agent;
    settings["SCREEN_LOG"] = log.string();
    settings["SCREEN_KEYS"] = keys.string();
    settings["SCREEN_PASTED"] = pasted.string();
    std::string script = "#!/bin/sh\n";
    // Values stand in single quotes: the double quotes of a suggestion pass through unchanged, but
    // a value with a single quote would end the quoting early.
    for (const auto& [name, value] : settings) script += "export " + name + "='" + value + "'\n";
    if (!delay.empty()) script += "sleep " + delay + "\n";
    std::string program = "python3";
    std::string interpreter = program;
    if (by_hand) {
      program = agent;
      interpreter = "'" + (dir / agent).string() + "'";
      // The interpreter itself, not a launcher that goes by its name.
      script += "ln -sf \"$(python3 -c 'import os, sys; print(os.path.realpath(sys.executable))')\" " + interpreter +
                "\n";
    }
    script += "exec " + interpreter + " '" + screen_agent().string() + "'\n";
    fs::path wrapper = dir / "agent";
    write_file(wrapper, script);
    fs::permissions(wrapper, fs::perms::owner_all);
    // Through this command the daemon starts the wrapper where it would start the real agent. By
    // hand it is left alone, as the terminal begins as a plain shell.
    if (!by_hand) host->sessions->set_start_command(agent, wrapper.string());
    TerminalSpec plan{.cwd = dir.string(), .agent = by_hand ? "" : agent, .cols = 80, .rows = 24};
    auto term = run(create_terminal(*host->sessions, std::move(plan)));
    EXPECT_TRUE(term) << display_session_error(term.error());
    // A delayed agent has drawn nothing yet, so the checks below would wait for it and hide what
    // the test is about. A failed creation gives an empty id, which callers can check for.
    if (!term || !delay.empty()) return term ? term->id : std::string();
    // For tmux the equals sign asks for an exact session name, so an id that is the beginning of
    // another one cannot match the wrong session.
    std::string pane = "=p-" + term->id + ":";
    if (by_hand) home.tmux({"send-keys", "-t", pane, "exec '" + wrapper.string() + "'", "Enter"});
    // The stand-in runs and has drawn its box; a loaded machine may take long.
    std::string marker = agent == "claude" ? "Claude Code" : agent == "codex" ? "Codex" : "opencode";
    // Codex's and opencode's questions cover their banners.
    if (agent != "claude" && settings.contains("SCREEN_QUESTION")) marker = "Which";
    // Both conditions are needed: the program's name can be right before anything is drawn, and
    // drawn text alone does not show which program runs. The added newline is the one that ends
    // tmux's output.
    auto ready = [&] {
      return home.tmux({"display", "-p", "-t", pane, "#{pane_current_command}"}) == program + "\n" &&
             home.tmux({"capture-pane", "-p", "-t", pane}).find(marker) != std::string::npos;
    };
    // At least a minute of waiting, 6000 rounds of 10 ms, before the expectation below fails and
    // prints the screen.
    for (int i = 0; i < 6000 && !ready(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ready()) << home.tmux({"capture-pane", "-p", "-t", pane});
    return term->id;
  }

  // The answer and the typed flag are kept apart because they can differ: a message may have been
  // typed and still not count as sent.
  struct Sent {
    Result<json::value> outcome;
    bool typed = false;
  };

  // send_to_agent as `say` calls it; with `viewer_after_paste`, a viewer's
  // key is noted as soon as the stand-in got the paste.
  Sent send(const std::string& term, const std::string& text, bool viewer_after_paste = false,
            std::optional<records::Target> target = std::nullopt) {
    // Shared between this function and the coroutine that hands it to send_to_agent, and read once
    // the coroutine has finished.
    auto typed = std::make_shared<std::atomic<bool>>(false);
    // Captures nothing and takes all it needs as parameters: those are copied into the coroutine's
    // frame, while captures would live in the lambda object.
    auto work = [](std::shared_ptr<HostContext> host, std::string term, std::string text, fs::path pasted,
                   bool viewer, std::shared_ptr<std::atomic<bool>> typed,
                   std::optional<records::Target> target) -> asio::awaitable<Result<json::value>> {
      if (viewer) {
        auto executor = co_await asio::this_coro::executor;
        // Started detached, this coroutine can outlive both the lambda and the block it is written
        // in. It therefore captures nothing, and holds its own share of the host and its own
        // copies of the rest.
        auto watch = [](std::shared_ptr<HostContext> host, std::string term, fs::path pasted) -> asio::awaitable<void> {
          asio::steady_timer timer(co_await asio::this_coro::executor);
          // Looks every 5 ms, at most 3000 times, so about 15 s. The file appearing means the
          // paste has arrived, which places the viewer's key between the paste and the outcome.
          for (int i = 0; i < 3000 && !fs::exists(pasted); ++i) {
            timer.expires_after(5ms);
            co_await timer.async_wait(asio::use_awaitable);
          }
          mark_typed(*host, term);
        };
        asio::co_spawn(executor, watch(host, term, pasted), asio::detached);
      }
      // Left empty for a plain send. With a target, the queue's check is handed in, which ties the
      // text to one conversation.
      ReadyToType ready;
      if (target) ready = [host, term, target = *target] { return queue_ready_to_type(host, term, target); };
      co_return co_await send_to_agent(host, term, text, std::move(ready), typed);
    };
    Sent sent{run(work(host, term, text, pasted, viewer_after_paste, typed, std::move(target)))};
    sent.typed = typed->load();
    return sent;
  }

  // The messages the stand-in accepted.
  std::vector<std::string> accepted() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log));
    // The log holds one JSON string on each line, so a message with line breaks or quotes would
    // still be one entry.
    for (std::string line; std::getline(in, line);) lines.emplace_back(json::parse(line).as_string());
    return lines;
  }
  // The raw text of the key log, for tests that ask whether a key was seen at all or that nothing
  // was.
  std::string keys_seen() const { return read_file(keys); }
  // The keys and pastes the stand-in got, in order: a key's name, or
  // "paste:" and the text.
  std::vector<std::string> keys_in_order() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(keys));
    for (std::string line; std::getline(in, line);) {
      // Each line is an object with a key or a paste. The prefix keeps a pasted word such as
      // "Enter" apart from the key of that name.
      json::object seen = json::parse(line).as_object();
      if (auto* key = seen.if_contains("key")) out.emplace_back(key->as_string());
      if (auto* text = seen.if_contains("paste")) out.push_back("paste:" + std::string(text->as_string()));
    }
    return out;
  }

  // The queue's target for the conversation the terminal runs now.
  records::Target target_of(const std::string& term) {
    // Two things can be missing here, the result and the conversation inside it. Either fails the
    // test, and an empty target is returned so that nothing absent is read.
    auto live = run(agent_typing().current_conversation(host, term));
    EXPECT_TRUE(live && *live);
    records::Target target;
    if (!live || !*live) return target;
    target.agent = agent_key((*live)->agent);
    target.cwd = (*live)->cwd;
    target.session = (*live)->session;
    target.topic = (*live)->topic;
    target.since = (*live)->since;
    return target;
  }

  // Asks the check the queue relies on, without sending anything.
  bool free_for_queue(const std::string& term, AgentKind agent) {
    return run(agent_typing().input_is_free(host, term, agent));
  }

  // Members are destroyed in reverse order, so the host goes first, while the clock and the home
  // folder that its sessions were opened with still exist.
  RegistryHome home;
  base::SystemClock clock;
  std::shared_ptr<HostContext> host;
  int made = 0;
  fs::path log, keys, pasted;
};

struct SendCase {
  std::string name;
  std::string agent;
  std::map<std::string, std::string> settings;
  std::string text;
  std::string outcome;
  // What the stand-in accepted, when anything.
  std::string accepted = {};
  bool viewer_after_paste = false;
  // A key the stand-in must have seen.
  std::string key = {};
};

TEST_F(Typing, OutcomesMatchWhatTheAgentTook) {
  const std::string sent = R"({"sent":true})";
  auto why = [](const std::string& reason) { return R"({"sent":false,"why":")" + reason + R"("})"; };
  // The suggestion and the draft after it have the same words, yet the first must be typed over
  // and the second refused as a draft, so the words alone cannot decide. The expected keys C-e and
  // C-a show that the cursor was tried. In the free-text question "MySQL,\n  with   replicas"
  // arrives as "MySQL, with replicas": the line break and the runs of spaces become single spaces.
  // The viewer case differs from the one before it just by the noted key, which turns sent into
  // unsure.
  std::vector<SendCase> cases = {
      {"claude, empty box", "claude", {}, "fix the parser", sent, "fix the parser"},
      {"claude, a draft in the box", "claude", {{"SCREEN_DRAFT", "half a thought"}}, "fix it", why("draft")},
      {"claude, its grey suggestion", "claude", {{"SCREEN_HINT", "Try \"write a test\""}}, "fix it", sent, "fix it",
       false, "C-e"},
      {"claude, a real draft that reads like the suggestion",
       "claude",
       {{"SCREEN_DRAFT", "Try \"write a test\""}, {"SCREEN_CURSOR_HOME", "1"}},
       "fix it",
       why("draft"),
       "",
       false,
       "C-a"},
      {"claude, a real draft whose redraw after End comes late",
       "claude",
       {{"SCREEN_DRAFT", "Try \"write a test\""}, {"SCREEN_CURSOR_HOME", "1"}, {"SCREEN_SLOW_END", "1"}},
       "fix it",
       why("draft"),
       "",
       false,
       "C-a"},
      {"claude, a box that needs Enter twice", "claude", {{"SCREEN_ENTERS", "2"}}, "fix it", sent, "fix it"},
      {"claude, a paste the box does not show", "claude", {{"SCREEN_ECHO", "no"}}, "fix it", sent, "fix it"},
      {"claude, a viewer types after the paste", "claude", {{"SCREEN_ECHO", "no"}}, "fix it", why("unsure"), "", true},
      {"claude, a question whose free-text row is not selected", "claude", {{"SCREEN_QUESTION", "list"}}, "MySQL",
       why("asks")},
      {"claude, a question with its free-text row selected",
       "claude",
       {{"SCREEN_QUESTION", "free"}},
       "MySQL,\n  with   replicas",
       sent,
       "MySQL, with replicas"},
      {"claude, a checkbox question's free-text row takes the text without Enter",
       "claude",
       {{"SCREEN_QUESTION", "checkbox"}},
       "MySQL",
       sent,
       "MySQL"},
      {"codex, empty box", "codex", {}, "fix the parser", sent, "fix the parser"},
      {"codex, a draft in the box", "codex", {{"SCREEN_DRAFT", "half a thought"}}, "fix it", why("draft")},
      {"codex, the cursor outside the box until Escape", "codex", {{"SCREEN_AWAY", "1"}}, "fix it", sent, "fix it",
       false, "Escape"},
      {"codex, while it updates itself", "codex", {{"SCREEN_UPDATING", "1"}}, "fix it", why("updating")},
      {"opencode, empty box", "opencode", {}, "fix the parser", sent, "fix the parser"},
      {"opencode, a draft in the box", "opencode", {{"SCREEN_DRAFT", "half a thought"}}, "fix it", why("draft")},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string term = start(c.agent, c.settings);
    ASSERT_FALSE(term.empty());
    Sent result = send(term, c.text, c.viewer_after_paste);
    ASSERT_TRUE(result.outcome) << result.outcome.error().message;
    // Compared as text, so the order of the members counts too: sent comes before why.
    EXPECT_EQ(json::serialize(*result.outcome), c.outcome);
    // Read at once and without waiting: an answer of sent promises that the agent has taken the
    // text already.
    std::vector<std::string> took = accepted();
    if (c.accepted.empty()) {
      // The message after the check is built just when the check fails, that is when there is a
      // first entry to print.
      EXPECT_TRUE(took.empty()) << took.front();
    } else {
      EXPECT_EQ(took, std::vector<std::string>{c.accepted});
    }
    // Typed means pasted, not sent. The unsure case has a paste and no success, while a draft
    // probed with C-e and C-a has keys but no paste, so the flag must stay false there.
    bool pasted = keys_seen().find("\"paste\"") != std::string::npos;
    EXPECT_EQ(result.typed, pasted);
    if (!c.key.empty()) {
      // The stand-in notes a key when it reads it, which may come after the answer.
      EXPECT_TRUE(testing::eventually([&] { return keys_seen().find("\"" + c.key + "\"") != std::string::npos; }))
          << keys_seen();
    }
    EXPECT_TRUE(run(kill_terminal(*host->sessions, term)));
  }
}

// Runs in real time and so takes at least 30 s. It covers through a real terminal the limit that
// the simulated watch checks with its expired call.
TEST_F(Typing, ABoxThatNeverTakesTheTextIsStuckAfter30Seconds) {
  std::string term = start("codex", {{"SCREEN_ENTERS", "0"}});
  auto before = clock.now();
  Sent result = send(term, "fix it");
  ASSERT_TRUE(result.outcome) << result.outcome.error().message;
  EXPECT_EQ(json::serialize(*result.outcome), R"({"sent":false,"why":"stuck"})");
  // Typed stays true although nothing was sent: the text is in the box, and a caller must not take
  // this for a message that never arrived.
  EXPECT_TRUE(result.typed);
  EXPECT_GE(clock.now() - before, 30s);
  EXPECT_TRUE(accepted().empty());
  // Enter again 1.5 s after the first, then 3 s after that, and so on.
  std::size_t enters = 0;
  // Searches on from one past the last hit, so each Enter in the log is counted once.
  for (std::size_t at = keys_seen().find("Enter"); at != std::string::npos; at = keys_seen().find("Enter", at + 1)) {
    ++enters;
  }
  // The bounds prove that the gaps keep growing. Presses at 0, 1.5 and 4.5 s and then each 3 s
  // would come to about eleven in 30 s; gaps that go on doubling give five.
  EXPECT_GE(enters, 4u);
  EXPECT_LE(enters, 7u);
}

// Covers the two rules that a target adds to a plain send: the conversation must be the one the
// message was written for, and a question on the screen is not answered with it.
TEST_F(Typing, AQueuedMessageTypesOnlyIntoItsConversationAndNeverAnswersAQuestion) {
  std::string term = start("claude");
  records::Target target = target_of(term);
  records::Target elsewhere = target;
  // One differing field is enough for a refusal; the agent and the session are still the right
  // ones.
  elsewhere.cwd = "/somewhere/else";
  Sent refused = send(term, "not here", false, elsewhere);
  ASSERT_TRUE(refused.outcome) << refused.outcome.error().message;
  EXPECT_EQ(json::serialize(*refused.outcome), R"({"sent":false,"why":"check"})");
  EXPECT_FALSE(refused.typed);
  // The same terminal and the real target: this shows that the refusal above came from the folder
  // and not from the state of the screen.
  Sent sent = send(term, "queued text", false, target);
  ASSERT_TRUE(sent.outcome) << sent.outcome.error().message;
  EXPECT_EQ(json::serialize(*sent.outcome), R"({"sent":true})");
  // Holds the second text alone, so the refused one left nothing behind in the box.
  EXPECT_EQ(accepted(), std::vector<std::string>{"queued text"});

  // In the outcome test this same selected free-text row takes a plain message as its answer. With
  // a target the result must be asks.
  std::string asking = start("claude", {{"SCREEN_QUESTION", "free"}});
  Sent answered = send(asking, "MySQL", false, target_of(asking));
  ASSERT_TRUE(answered.outcome) << answered.outcome.error().message;
  EXPECT_EQ(json::serialize(*answered.outcome), R"({"sent":false,"why":"asks"})");
  EXPECT_FALSE(answered.typed);
  // Not even a key that probes the box was sent while the question stood there.
  EXPECT_EQ(keys_seen(), "");
}

// Compares the queue's check with the screens that the outcome test sends to.
TEST_F(Typing, TheInputIsFreeForTheQueueOnlyWhenTheBoxIsEmptyAndNothingAsks) {
  struct Case {
    std::string agent;
    std::map<std::string, std::string> settings;
    bool free;
  };
  // The check is stricter than a plain send. A suggestion and a Codex cursor outside the box can
  // both be got past with C-e or Escape, yet here they count as not free, so a queued message
  // waits.
  std::vector<Case> cases = {
      {"claude", {}, true},
      {"claude", {{"SCREEN_DRAFT", "half"}}, false},
      {"claude", {{"SCREEN_HINT", "Try \"write a test\""}}, false},
      {"claude", {{"SCREEN_QUESTION", "free"}}, false},
      {"codex", {}, true},
      {"codex", {{"SCREEN_DRAFT", "half"}}, false},
      {"codex", {{"SCREEN_AWAY", "1"}}, false},
      {"opencode", {}, true},
      {"opencode", {{"SCREEN_DRAFT", "half"}}, false},
  };
  for (const Case& c : cases) {
    // The cases have no names, so the settings are joined to tell them apart when one fails.
    std::string settings;
    for (const auto& [name, value] : c.settings) settings += name + "=" + value + " ";
    SCOPED_TRACE(c.agent + " " + settings);
    std::string term = start(c.agent, c.settings);
    AgentKind agent = *agent_from_key(c.agent);
    EXPECT_EQ(free_for_queue(term, agent), c.free);
    EXPECT_TRUE(run(kill_terminal(*host->sessions, term)));
  }
}

// Goes through dispatch_op, as a request does, to cover the message id in once, which direct calls
// of send_to_agent do not have.
TEST_F(Typing, SayTypesThroughTheAgentAndItsReceiptKeepsARetryFromTypingAgain) {
  auto say = [this](const std::string& term, const std::string& text, const std::string& once) {
    records::Request request;
    request.op = "say";
    request.term = term;
    request.text = text;
    request.once = once;
    auto answer = run(dispatch_op(request, host, false));
    // An answer and an error both become one string, so the checks below can compare either kind
    // in the same way.
    return answer ? json::serialize(*answer) : answer.error().message;
  };
  // Text typed in is noted, so a question read whole stands a moment.
  auto typed_into = [this](const std::string& term) {
    // The record is looked up and read under the table's lock, since the pointer leads into the
    // guarded table.
    std::lock_guard lock(host->terminals.mutex);
    const TerminalRecord* record = host->terminals.value.find(term);
    return record != nullptr && record->question_typed_at.has_value();
  };
  std::string term = start("codex");
  EXPECT_EQ(say(term, "run the tests", "m1"), R"({"sent":true})");
  // The same id again gives the same answer, but from the receipt: the list checked next still
  // holds one message, not two.
  EXPECT_EQ(say(term, "run the tests", "m1"), R"({"sent":true})");
  EXPECT_EQ(accepted(), std::vector<std::string>{"run the tests"});
  EXPECT_TRUE(typed_into(term));

  std::string drafted = start("codex", {{"SCREEN_DRAFT", "half a thought"}});
  EXPECT_EQ(say(drafted, "run the tests", "m2"), R"({"sent":false,"why":"draft"})");
  // A refusal before typing must not leave the note either, or a later question would be treated
  // as if text had just been typed.
  EXPECT_FALSE(typed_into(drafted));
  EXPECT_EQ(keys_seen(), "");
  // Nothing was typed, so the message id is free for the retry.
  EXPECT_EQ(say(drafted, "run the tests", "m2"), R"({"sent":false,"why":"draft"})");
  // An id that no terminal has is an error, not an outcome with sent false.
  EXPECT_EQ(say("0000dead", "run the tests", "m3"), "the terminal was closed");
}

// Two screens that are not ready at first: an agent that has not started, and a box without the
// mark by which it is recognised. Both must end in a sent message.
TEST_F(Typing, WaitsForAnAgentStillStartingAndNudgesABoxDrawnWithoutItsMark) {
  // The program starts after a second, and start returns without waiting, so the send below meets
  // a pane with no agent in it yet.
  std::string late = start("claude", {}, "1");
  Sent waited = send(late, "hello there");
  ASSERT_TRUE(waited.outcome) << waited.outcome.error().message;
  EXPECT_EQ(json::serialize(*waited.outcome), R"({"sent":true})");
  EXPECT_EQ(accepted(), std::vector<std::string>{"hello there"});

  // The fifth screen without the mark resizes the window by one row and back.
  std::string unmarked = start("claude", {{"SCREEN_REDRAW", "1"}});
  Sent nudged = send(unmarked, "hello again");
  ASSERT_TRUE(nudged.outcome) << nudged.outcome.error().message;
  EXPECT_EQ(json::serialize(*nudged.outcome), R"({"sent":true})");
  EXPECT_EQ(accepted(), std::vector<std::string>{"hello again"});
  // Terminals here are made with 24 rows, so the row changed for the redraw must have been given
  // back.
  EXPECT_EQ(home.tmux({"display", "-p", "-t", "=p-" + unmarked + ":", "#{window_height}"}), "24\n");
}

// One idle terminal serves all the cases, which works because none of them may touch it; the key
// log is checked once at the end for the three together.
TEST_F(Typing, RefusesBeforeTypingAnything) {
  struct Refusal {
    std::string name;
    std::string text;
    AgentState state;
    std::string outcome;
  };
  // The first text is nothing but control characters and blanks, so nothing remains to be sent.
  // The second shows that spaces around the command do not hide it. The first and third end in an
  // error; the second is an outcome with sent false, as the same command could go through once the
  // agent is idle.
  std::vector<Refusal> cases = {
      {"only control characters", "\x01\x02 \t\x7f", AgentState::idle, "there is nothing to send"},
      {"/models while working", "  /models ", AgentState::working, R"({"sent":false,"why":"asks"})"},
      {"/models with a model", "/models opus", AgentState::idle,
       "this command may change agent defaults; use the model picker or review it in the terminal"},
  };
  std::string term = start("claude");
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    set_terminal_status(host->terminals, term, TermStatus{.state = c.state}, false);
    Sent result = send(term, c.text);
    std::string got = result.outcome ? json::serialize(*result.outcome) : result.outcome.error().message;
    EXPECT_EQ(got, c.outcome);
    EXPECT_FALSE(result.typed);
  }
  EXPECT_EQ(keys_seen(), "");
}

// Opposite of the late start above: a terminal made without an agent must not be waited on.
TEST_F(Typing, NoAgentAnswersAtOnceForAShellAndClosedForAGoneTerminal) {
  TerminalSpec plan{.cwd = home.folder("plain").string(), .agent = "", .cols = 80, .rows = 24};
  auto shell = run(create_terminal(*host->sessions, std::move(plan)));
  ASSERT_TRUE(shell) << display_session_error(shell.error());
  auto before = clock.now();
  Sent result = send(shell->id, "hello");
  ASSERT_TRUE(result.outcome) << result.outcome.error().message;
  EXPECT_EQ(json::serialize(*result.outcome), R"({"sent":false,"why":"no-agent"})");
  // A generous limit for a loaded machine, yet far below the 30 s after which a delivery is given
  // up.
  EXPECT_LT(clock.now() - before, 5s);
  EXPECT_TRUE(run(kill_terminal(*host->sessions, shell->id)));
  Sent gone = send(shell->id, "hello");
  // A closed terminal is an error, while a shell without an agent is an ordinary outcome with a
  // reason.
  ASSERT_FALSE(gone.outcome);
  EXPECT_EQ(gone.outcome.error().message, "the terminal was closed");
}

// Codex answers through "None of the above": Tab opens its notes line, the
// text goes there and Enter submits. opencode's own-answer row opens a
// dialog with Enter first, unless it is open already.
TEST_F(Typing, AnAnswerGoesInThroughTheQuestionsOwnAnswerRow) {
  const std::string sent = R"({"sent":true})";
  const std::string asks = R"({"sent":false,"why":"asks"})";
  // Here keys lists the full sequence in order, so a key too many fails as well as a missing one.
  // An empty list means the question was left untouched.
  struct Case {
    std::string name;
    std::string agent;
    std::string question;
    std::string outcome;
    std::vector<std::string> keys;
    std::vector<std::string> accepted;
  } cases[] = {
      {"codex, None of the above selected", "codex", "none", sent,
       {"Tab", "paste:on main, with a test", "Enter"}, {"on main, with a test"}},
      {"codex, another row selected", "codex", "list", asks, {}, {}},
      {"opencode, its own-answer row selected", "opencode", "custom", sent,
       {"Enter", "paste:on main, with a test", "Enter"}, {"on main, with a test"}},
      {"opencode, its answer dialog open", "opencode", "editing", sent,
       {"paste:on main, with a test", "Enter"}, {"on main, with a test"}},
      {"opencode, another row selected", "opencode", "list", asks, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string term = start(c.agent, {{"SCREEN_QUESTION", c.question}});
    ASSERT_FALSE(term.empty());
    // The line break and the double spaces are there on purpose: what arrives is "on main, with a
    // test", one line, so that a break in the text cannot submit the answer early.
    Sent result = send(term, "on main,\n  with   a test");
    ASSERT_TRUE(result.outcome) << result.outcome.error().message;
    EXPECT_EQ(json::serialize(*result.outcome), c.outcome);
    EXPECT_EQ(keys_in_order(), c.keys);
    EXPECT_EQ(accepted(), c.accepted);
    // Each sequence above that is not empty contains a paste, so having keys and having typed are
    // the same thing in these cases.
    EXPECT_EQ(result.typed, !c.keys.empty());
    EXPECT_TRUE(run(kill_terminal(*host->sessions, term)));
  }
}

// `choose` in opencode's question, read from its coloured panel: a dialog
// over the list is closed with Escape before the selection moves.
TEST_F(Typing, ChoosingInAnOpencodeQuestion) {
  // The choice counts rows from 1, and the own-answer row is the third. From the dialog on row 3
  // to choice 1 takes Escape, two times Up and Enter; from row 3 to choice 2 takes one Up and
  // Enter. The own-answer row is reached with Down and gets no Enter, since Enter would open its
  // dialog, and with the dialog open there already no key is needed. The label must match exactly:
  // "postgres" for a row that reads "Postgres" is refused before a key is pressed.
  struct Case {
    std::string name;
    std::string question;
    std::uint32_t choice;
    std::string label;
    std::string error;
    std::vector<std::string> keys;
    std::vector<std::string> accepted;
  } cases[] = {
      {"from the answer dialog", "editing", 1, "Postgres", "", {"Escape", "Up", "Up", "Enter"}, {"Postgres"}},
      {"up one in the list", "custom", 2, "SQLite", "", {"Up", "Enter"}, {"SQLite"}},
      {"the own-answer row is only selected", "list", 3, "Type something", "", {"Down"}, {}},
      {"the dialog already on the own-answer row", "editing", 3, "Type something", "", {}, {}},
      {"a label the screen does not show", "editing", 1, "postgres", "the agent is no longer asking that", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string term = start("opencode", {{"SCREEN_QUESTION", c.question}});
    ASSERT_FALSE(term.empty());
    records::Request request;
    request.op = "choose";
    request.term = term;
    request.choice = c.choice;
    request.label = c.label;
    auto chosen = run(dispatch_op(request, host, false));
    if (c.error.empty()) {
      ASSERT_TRUE(chosen) << chosen.error().message;
      EXPECT_TRUE(chosen->is_null());
    } else {
      ASSERT_FALSE(chosen);
      EXPECT_EQ(chosen.error().message, c.error);
    }
    // The stand-in takes keys in the order they came; the last one may
    // still be on its way.
    EXPECT_TRUE(testing::eventually([&] { return keys_in_order().size() >= c.keys.size(); }));
    // The wait above ends as soon as enough keys are there; this comparison then checks which ones
    // they are and their order.
    EXPECT_EQ(keys_in_order(), c.keys);
    EXPECT_TRUE(testing::eventually([&] { return accepted().size() >= c.accepted.size(); }));
    EXPECT_EQ(accepted(), c.accepted);
    EXPECT_TRUE(run(kill_terminal(*host->sessions, term)));
  }
}

// opencode's lists are never answerable from the screen, so a permission
// it asks for has no fingerprint to answer against: `answer` and `choose`
// refuse and type nothing.
TEST_F(Typing, AnOpencodePermissionIsNotAnsweredFromItsScreen) {
  std::string term = start("opencode", {{"SCREEN_QUESTION", "list"}});
  ASSERT_FALSE(term.empty());
  // The blocked state is written directly, as if the agent had reported a permission, while the
  // screen shows a list. The two together are what the requests have to judge.
  TermStatus blocked = blocked_status("permission", "bash: make");
  blocked.keys = known_prompt_keys()[1];
  set_terminal_status(host->terminals, term, blocked, true);
  // Fills in what the requests share and lets the caller add the rest, so each use shows just the
  // fields that matter to it.
  auto request = [&](const std::string& op, auto fill) {
    records::Request r;
    r.op = op;
    r.term = term;
    fill(r);
    return run(dispatch_op(r, host, false));
  };
  auto asks = request("asks", [](records::Request&) {});
  ASSERT_TRUE(asks) << asks.error().message;
  // Not bound means that the question could not be tied to what the screen shows, which is why
  // both requests below are refused.
  EXPECT_EQ(asks->at("bound"), false);
  // The values just handed out are given back unchanged, so neither refusal can be blamed on an
  // outdated question.
  std::uint64_t asked = asks->at("asked").as_uint64();
  std::string mark(asks->at("mark").as_string());
  auto answered = request("answer", [&](records::Request& r) {
    r.allow = true;
    r.asked = asked;
    r.mark = mark;
  });
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().message, "the terminal is no longer asking that; open it to see what it asks now");
  auto chosen = request("choose", [&](records::Request& r) {
    r.choice = 1;
    r.label = "Postgres";
    r.asked = asked;
    r.mark = mark;
  });
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().message, "the agent is no longer asking that");
  // Checks the pane as well as the answers: a refusal that had pressed a key first would show
  // here.
  EXPECT_EQ(keys_in_order(), std::vector<std::string>{});
  EXPECT_TRUE(accepted().empty());
}

// A queued message for a Codex terminal outside the live session server is
// typed only when the Codex records show that the screen's conversation is
// the item's: the rollout whose messages the screen shows must be the
// conversation the item was written in.
TEST_F(Typing, AQueuedCodexMessageGoesOnlyIntoTheConversationItsRolloutShows) {
  // The item is written in r-1, and both the id and the message on the screen have to agree. The
  // second case has the right id with a message the screen lacks; the third has the shown message
  // under another id. Each alone is not enough.
  struct Case {
    std::string name;
    std::string rollout;  // the id of the one rollout on disk
    std::string message;  // its person's message
    bool delivered;
  } cases[] = {
      {"the item's conversation shows", "r-1", "build the parser", true},
      {"a rollout the screen does not show", "r-1", "write the docs", false},
      {"the screen shows another conversation", "r-2", "build the parser", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Codex started by hand in a shell runs outside the daemon's live
    // session server.
    std::string term = start("codex", {{"SCREEN_HISTORY", "build the parser"}}, {}, true);
    ASSERT_FALSE(term.empty());
    // The log lies directly in the terminal's folder, so its parent is the folder the agent runs
    // in, and the rollout below must name it as cwd.
    fs::path work = log.parent_path();
    fs::path codex = work / "codex-home";
    {
      // Points the host at Codex records inside the test's folder, so the one rollout written
      // below is the one it can find there.
      std::lock_guard lock(host->data_paths.mutex);
      host->data_paths.value.codex = codex;
    }
    // Set before the message is queued, so that the item is tied to r-1 in all three cases,
    // whichever rollout is on disk.
    run(set_agent_session(*host->sessions, term, "r-1"));
    // Returns an empty value after a failed request, so the failure is reported here and nothing
    // absent is read.
    auto queue = [&](const std::string& action, const std::string& once, const std::string& text) {
      records::Request request;
      request.op = "queue";
      request.term = term;
      request.action = action;
      request.once = once;
      request.text = text;
      auto answer = run(queue_op(std::move(request), host, std::nullopt));
      EXPECT_TRUE(answer) << answer.error().message;
      return answer ? *answer : json::value();
    };
    queue("add", "m1", "run the tests");

    // The folders follow the date in the file name, and the name ends in the conversation's id.
    fs::path file = codex / "sessions" / "2026" / "12" / "31" / ("rollout-2026-12-31T10-00-00-" + c.rollout + ".jsonl");
    fs::create_directories(file.parent_path());
    json::object meta{{"type", "session_meta"}, {"payload", json::object{{"id", c.rollout}, {"cwd", work.string()}}}};
    json::object item{{"id", "m-" + c.rollout},
                      {"type", "UserMessage"},
                      {"content", json::array{json::object{{"type", "text"}, {"text", c.message}}}}};
    json::object user{{"type", "event_msg"}, {"payload", json::object{{"type", "item_completed"}, {"item", item}}}};
    // One object on each line: first which conversation this is and where it runs, then what the
    // person said in it.
    write_file(file, json::serialize(meta) + "\n" + json::serialize(user) + "\n");

    // One background step, and the delivery it started run to its end.
    base::TaskSet deliveries;
    auto tick = [&]() -> asio::awaitable<void> {
      auto executor = co_await asio::this_coro::executor;
      // The step starts the delivery in the set and returns without waiting for it, so the loop
      // below keeps looking until the set is empty. The captured locals stay valid because run
      // does not return before this coroutine ends.
      queue_delivery_step(host, deliveries, executor);
      asio::steady_timer timer(executor);
      while (deliveries.size() > 0) {
        timer.expires_after(10ms);
        co_await timer.async_wait(asio::use_awaitable);
      }
    };
    run(tick());
    json::value after = queue("list", "", "");
    // Delivered, the item leaves the queue and the queue goes on. Otherwise the queue pauses with
    // the reason check and keeps the item, so the message is not lost, and the terminal has seen
    // no key.
    if (c.delivered) {
      EXPECT_EQ(accepted(), std::vector<std::string>{"run the tests"});
      EXPECT_TRUE(after.at("items").as_array().empty());
      EXPECT_EQ(after.at("paused"), "");
    } else {
      EXPECT_EQ(after.at("paused"), "check");
      EXPECT_EQ(after.at("items").as_array().size(), 1u);
      EXPECT_EQ(keys_seen(), "");
    }
    EXPECT_TRUE(run(kill_terminal(*host->sessions, term)));
  }
}

}  // namespace
}  // namespace corvanel::daemon
