// `fork` and `codex-settings` on a private tmux server. The agents are one
// small stand-in under each agent's name: it keeps the arguments it was
// started with, shows a screen from a file and, for Claude Code, writes the
// session file of its process. Codex's session server is the stand-in of
// tests/support/codex_app_server.
#include "daemon/requests/fork_ops.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <boost/json.hpp>

#include "daemon/agents/codex/live.hpp"
#include "daemon/requests/tests/queue_fixture.hpp"
#include "daemon/terminals/tmux_commands.hpp"
#include "tests/support/codex_app_server.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using testing::eventually;
using testing::QueueHost;
using testing::read_file;
using testing::run;
using testing::write_file;

// One conversation id for the whole file: it names the rollout, is recorded for the terminal and
// is loaded in the session server, so a test makes a mismatch by changing a single place.
const std::string kThread = "0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
// The same answer for several causes, among them another agent, another message, another row and a
// busy terminal. A test that expects it must make sure that only the cause it means is present.
const std::string kUnconfirmed = "could not confirm the current conversation; reopen it and try again when idle";
const std::string kThreadUnconfirmed = "the current Codex thread cannot be confirmed; reopen the picker";
const std::string kNotNow = "finish the current turn, queue or draft before changing Codex settings";

// The first argument is the screen file; what is left after the shift is what the daemon added.
// Each start appends one line to .args, so a plain start leaves an empty line and a fork a line
// with its arguments. The session file is named by the script's own process id and is written only
// when a .session file lies beside the screen. The last loop keeps the process alive and collects
// typed lines in .got.
constexpr std::string_view kStandIn = R"sh(#!/bin/sh
screen=$1; shift
printf '%s\n' "$*" >> "$screen.args"
if [ -f "$screen.session" ]; then
  mkdir -p "$STAND_IN_SESSIONS"
  printf '{"pid": %s, "sessionId": "%s"}\n' $$ "$(cat "$screen.session")" > "$STAND_IN_SESSIONS/$$.json"
fi
cat "$screen"
while IFS= read -r line; do printf '%s\n' "$line" >> "$screen.got"; done
)sh";

struct AgentWorld : QueueHost {
  base::SystemClock clock;
  fs::path bin = home.folder("bin");
  fs::path work = home.folder("work");
  AgentDataPaths paths{home.folder("codex"), home.folder("claude"), home.folder("opencode") / "opencode.db"};
  std::unique_ptr<EventFeed::Receiver> terms;

  AgentWorld() : QueueHost(clock) {
    // A login shell with job control, as people's are: the agent it starts
    // is then the pane's foreground program, not the shell.
    setenv("SHELL", "/bin/bash", 1);
    // The script finds its sessions folder through this variable. It lies under paths.claude, the
    // Claude folder the host is given below.
    setenv("STAND_IN_SESSIONS", (paths.claude / "sessions").c_str(), 1);
    write_file(bin / "stand-in", kStandIn);
    fs::permissions(bin / "stand-in", fs::perms::owner_all);
    // tmux names a pane by its program: the stand-in runs under a shell
    // linked as the agent's name.
    for (const char* agent : {"claude", "codex", "opencode"}) fs::create_symlink("/bin/sh", bin / agent);
    {
      std::lock_guard lock(host->data_paths.mutex);
      // From here on the host looks for conversations in the test's folders, and not in those of
      // the user who runs the test.
      host->data_paths.value = paths;
    }
    terms = std::make_unique<EventFeed::Receiver>(host->terms_feed.subscribe());
  }

  // A terminal of `agent` showing `screen`, in conversation `session`.
  std::string start(const std::string& agent, const std::string& screen, const std::string& session) {
    // The counter gives each terminal its own screen file, and with it its own .args, .session and
    // .got, even when one agent is started several times.
    fs::path file = home.folder("screens") / (agent + "-" + std::to_string(++made_));
    write_file(file, screen);
    // Must be there before the start, because the script looks for it just once.
    if (agent == "claude") write_file(file.string() + ".session", session);
    // The parts are the shell linked as the agent's name, the script and the screen file. The
    // command is set per agent, not per terminal, so a later fork runs with the same screen file
    // and adds its arguments to the same .args.
    host->sessions->set_start_command(agent, (bin / agent).string() + " " + (bin / "stand-in").string() + " " +
                                                 file.string());
    TerminalSpec plan{.cwd = work.string(), .agent = agent, .cols = 80, .rows = 24};
    auto made = run(create_terminal(*host->sessions, std::move(plan)));
    EXPECT_TRUE(made) << display_session_error(made.error());
    if (!made) return {};
    run(set_agent_session(*host->sessions, made->id, session));
    screens_[made->id] = file;
    // Waits for the first line of the screen, since a request sent earlier could meet a pane that
    // is still empty. The take after it clears the event of this create, so later news comes from
    // the operation under test.
    std::string first_line = screen.substr(0, screen.find('\n'));
    EXPECT_TRUE(eventually([&] { return shown(made->id).find(first_line) != std::string::npos; }));
    (void)terms->take();
    return made->id;
  }

  // A failed capture gives an empty text, so a wait on this simply tries again.
  std::string shown(const std::string& term) {
    auto captured = run(capture_screen(*host->sessions, term));
    return captured ? *captured : std::string();
  }
  // The arguments each start of the stand-in behind `term` got, one a line.
  std::string args(const std::string& term) { return read_file(screens_[term].string() + ".args"); }

  // A Codex rollout of conversation `id` whose one message is `text`.
  void rollout(const std::string& id, const std::string& text) {
    // The id stands in the file name, in the session_meta line and, with "m-" before it, as the id
    // of the message. That last one is the anchor a fork of this conversation has to name.
    fs::path file = paths.codex / "sessions" / "2026" / "12" / "31" / ("rollout-2026-12-31T10-00-00-" + id + ".jsonl");
    fs::create_directories(file.parent_path());
    json::object meta{{"type", "session_meta"}, {"payload", json::object{{"id", id}, {"cwd", work.string()}}}};
    json::object item{{"id", "m-" + id},
                      {"type", "UserMessage"},
                      {"content", json::array{json::object{{"type", "text"}, {"text", text}}}}};
    json::object user{{"type", "event_msg"}, {"payload", json::object{{"type", "item_completed"}, {"item", item}}}};
    write_file(file, json::serialize(meta) + "\n" + json::serialize(user) + "\n");
  }

  // A Claude Code transcript of conversation `id` whose one message is `text`.
  void transcript(const std::string& id, const std::string& text) {
    fs::path file = paths.claude / "projects" / "-work" / (id + ".jsonl");
    fs::create_directories(file.parent_path());
    // The uuid is the anchor for Claude Code: a fork from this message sends "u1".
    json::object line{{"type", "user"},
                      {"uuid", "u1"},
                      {"sessionId", id},
                      {"message", json::object{{"role", "user"}, {"content", text}}}};
    write_file(file, json::serialize(line) + "\n");
  }

  // Sends the request a page would send: the anchor names a row of the conversation and text is
  // what that row says. Both must fit the records, or the fork is refused.
  OpResult fork(const std::string& term, const std::string& agent, const std::string& anchor, const std::string& text) {
    records::Request request;
    request.op = "fork";
    request.term = term;
    request.agent = agent;
    request.anchor = anchor;
    request.text = text;
    request.cols = 100;
    request.rows = 30;
    return run(dispatch_op(request, host, false));
  }

  // Gives 0 when the list cannot be read, which no test here expects, so such a failure shows up
  // as a wrong count.
  std::size_t terminal_count() {
    auto live = run(live_terminals(*host->sessions));
    return live ? live->terms.size() : 0;
  }

 private:
  int made_ = 0;
  std::map<std::string, fs::path> screens_;
};

TEST(ForkArguments, IdsAsATable) {
  const std::string invalid = "invalid conversation ID";
  const std::string unsupported = "this agent does not support forking";
  struct Case {
    std::string agent, id, want;
  };
  // The id ends up in a command line, so its form is strict: letters, digits, hyphens and
  // underscores, 1 to 100 of them, not starting with a hyphen or an underscore. The id is checked
  // before the agent, which is why opencode with "-abc" gives the invalid id and with "ses_1" the
  // unsupported agent.
  const std::vector<Case> cases = {
      {"claude", "ab-12_CD", " --resume ab-12_CD --fork-session"},
      {"codex", kThread, " fork " + kThread},
      {"codex", "7", " fork 7"},
      {"claude", std::string(100, 'x'), " --resume " + std::string(100, 'x') + " --fork-session"},
      {"claude", std::string(101, 'x'), invalid},
      {"codex", "-abc", invalid},
      {"codex", "_abc", invalid},
      {"claude", "a.b", invalid},
      {"claude", "", invalid},
      {"claude", "a b", invalid},
      {"codex", "abc;rm", invalid},
      {"codex", "abc\n", invalid},
      {"opencode", "-abc", invalid},
      {"opencode", "ses_1", unsupported},
      {"shell", "abc", unsupported},
  };
  for (const Case& c : cases) {
    auto args = fork_arguments(c.agent, c.id);
    // Arguments and error message are compared through one column, so a row does not say which of
    // the two it expects. The arguments begin with a space because they are appended to the start
    // command.
    EXPECT_EQ(args ? *args : args.error().message, c.want) << c.agent << " [" << c.id << "]";
  }
}

TEST(ForkConfirmation, EveryFieldOfTheConversationCounts) {
  // The conversation as it was first seen; the checks below compare later looks with it.
  LiveConversation seen{.agent = AgentKind::codex, .cwd = "/w", .session = kThread, .topic = "parser", .since = 5};
  // Passes only when a conversation was found, its agent is the one asked for and the terminal is
  // not busy. The three lines after it break one of these at a time.
  EXPECT_TRUE(keep_target_if_agent_idle(seen, "codex", false));
  EXPECT_FALSE(keep_target_if_agent_idle(seen, "codex", true));
  EXPECT_FALSE(keep_target_if_agent_idle(seen, "claude", false));
  EXPECT_FALSE(keep_target_if_agent_idle(std::nullopt, "codex", false));

  // Each change alters a single field, so a comparison that forgets one fails under that field's
  // name.
  std::vector<std::pair<std::string, std::function<void(LiveConversation&)>>> changes = {
      {"agent", [](LiveConversation& c) { c.agent = AgentKind::claude; }},
      {"id", [](LiveConversation& c) { c.session = "other"; }},
      {"start", [](LiveConversation& c) { c.since = 6; }},
      {"folder", [](LiveConversation& c) { c.cwd = "/w/sub"; }},
      {"managed", [](LiveConversation& c) { c.managed = true; }},
      {"topic", [](LiveConversation& c) { c.topic = "docs"; }},
  };
  EXPECT_TRUE(keep_target_if_unchanged(seen, seen, false));
  EXPECT_FALSE(keep_target_if_unchanged(seen, seen, true)) << "busy";
  EXPECT_FALSE(keep_target_if_unchanged(std::nullopt, seen, false));
  // confirmed is the one field set here that may differ between two looks at the same
  // conversation.
  LiveConversation confirmed = seen;
  confirmed.confirmed = true;
  EXPECT_TRUE(keep_target_if_unchanged(confirmed, seen, false)) << "how the id was learnt does not count";
  for (auto& [name, change] : changes) {
    // A new copy each round, so the changes do not pile up.
    LiveConversation now = seen;
    change(now);
    EXPECT_FALSE(keep_target_if_unchanged(now, seen, false)) << name;
  }

  // The target is what the chat stream hands a page: "{term}:{thread}".
  const std::string target = "t1:" + kThread;
  // The terminal, the thread and the server's confirmation must all agree. The lines that follow
  // take away one of them, down to a thread id that differs only in its last digit.
  EXPECT_TRUE(keep_codex_thread_if_current(confirmed, "t1", target));
  EXPECT_FALSE(keep_codex_thread_if_current(confirmed, "t1", kThread)) << "the bare thread";
  EXPECT_FALSE(keep_codex_thread_if_current(confirmed, "t2", target)) << "another terminal's target";
  EXPECT_FALSE(keep_codex_thread_if_current(seen, "t1", target)) << "a thread the server did not name";
  EXPECT_FALSE(keep_codex_thread_if_current(confirmed, "t1", "t1:0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c"));
  EXPECT_FALSE(keep_codex_thread_if_current(confirmed, "t1", ""));
  LiveConversation no_id = seen;
  no_id.session.clear();
  EXPECT_FALSE(keep_codex_thread_if_current(no_id, "t1", "t1:"));
  LiveConversation claude = seen;
  claude.agent = AgentKind::claude;
  EXPECT_FALSE(keep_codex_thread_if_current(claude, "t1", target));
}

TEST(Fork, ACodexConversationGoesOnInANewTerminal) {
  AgentWorld w;
  // The record and the screen below carry the same words, which lets the daemon tie the terminal
  // to this conversation.
  w.rollout(kThread, "build the parser");
  std::string term = w.start("codex", "\u203a build the parser\n", kThread);
  ASSERT_FALSE(term.empty());

  auto forked = w.fork(term, "codex", "m-" + kThread, "build the parser");
  ASSERT_TRUE(forked) << forked.error().message;
  std::string id(forked->at("id").as_string());
  EXPECT_NE(id, term);
  EXPECT_EQ(forked->at("agent"), "codex");
  EXPECT_EQ(forked->at("cwd").as_string(), w.work.string());
  EXPECT_TRUE(w.terms->has_news()) << "the terms event leaves before the answer";
  // The empty first line comes from the original start, the second from the fork. It is waited for
  // because the new program may not have run yet when the answer arrives.
  ASSERT_TRUE(eventually([&] { return w.args(term) == "\nfork " + kThread + "\n"; })) << w.args(term);
  // The fork adds a terminal and leaves the first one running.
  EXPECT_EQ(w.terminal_count(), 2u);
}

TEST(Fork, AClaudeConversationIsResumedAsAFork) {
  AgentWorld w;
  const std::string session = "5b1f0c9e-8a4d_4a43";
  w.transcript(session, "list the files");
  // For this agent start also writes the .session file, so the running process names its
  // conversation itself.
  std::string term = w.start("claude", "> list the files\n", session);
  ASSERT_FALSE(term.empty());

  auto forked = w.fork(term, "claude", "u1", "list the files");
  ASSERT_TRUE(forked) << forked.error().message;
  // Claude Code gets options where Codex gets a subcommand; the first line is again the plain
  // start.
  ASSERT_TRUE(eventually([&] { return w.args(term) == "\n--resume " + session + " --fork-session\n"; }))
      << w.args(term);
}

TEST(Fork, UnconfirmedConversationsStartNothing) {
  AgentWorld w;
  w.rollout(kThread, "build the parser");
  std::string codex = w.start("codex", "\u203a build the parser\n", kThread);
  // Record, screen and anchor all fit for this terminal, so its refusal comes from the form of the
  // id alone: the leading hyphen would make it look like an option.
  w.rollout("-lead", "write the docs");
  std::string leading = w.start("codex", "\u203a write the docs\n", "-lead");
  std::string opencode = w.start("opencode", "ask anything\n", "ses_1");
  ASSERT_EQ(w.terminal_count(), 3u);

  struct Case {
    std::string name, term, agent, anchor, text, error;
  };
  // Each of the first four rows changes one part of a request that would otherwise succeed, as the
  // Codex fork test shows.
  const std::vector<Case> cases = {
      {"another agent", codex, "claude", "m-" + kThread, "build the parser", kUnconfirmed},
      {"another message", codex, "codex", "m-" + kThread, "something else", kUnconfirmed},
      {"another row", codex, "codex", "m-other", "build the parser", kUnconfirmed},
      {"no anchor", codex, "codex", "", "", kUnconfirmed},
      {"unknown terminal", "ffffffff", "codex", "m-" + kThread, "build the parser", "the terminal was closed"},
      {"opencode", opencode, "opencode", "m1", "ask anything", kUnconfirmed},
      {"id with a leading hyphen", leading, "codex", "m--lead", "write the docs", "invalid conversation ID"},
  };
  for (const Case& c : cases) {
    auto answer = w.fork(c.term, c.agent, c.anchor, c.text);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().message, c.error) << c.name;
  }

  // The right request once more, now refused because the status says that the agent is working.
  TermStatus working;
  working.state = AgentState::working;
  set_terminal_status(w.host->terminals, codex, working, false);
  auto busy = w.fork(codex, "codex", "m-" + kThread, "build the parser");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, kUnconfirmed);

  // Still the three terminals from the setup: no refusal may leave a new one behind, and none may
  // publish an event.
  EXPECT_EQ(w.terminal_count(), 3u);
  EXPECT_EQ(w.args(codex), "\n");
  EXPECT_FALSE(w.terms->has_news());
}

// ---- codex-settings ----

constexpr std::string_view kModels = R"({"models": [
  {"slug": "gpt-5.1-codex", "visibility": "list", "supported_reasoning_levels": ["low", "high"]},
  {"slug": "gpt-5.1-codex-mini", "visibility": "list", "supported_reasoning_levels": ["medium"]}
]})";

// Adds what codex-settings needs: the model list Codex keeps in its folder, and a session server
// on the socket the daemon looks for.
struct CodexWorld : AgentWorld {
  std::unique_ptr<corvanel::testing::CodexAppServer> server;

  // "medium" is listed only for the mini model, which lets a test ask for a model and an effort
  // that both exist but not together.
  CodexWorld() { write_file(paths.codex / "models_cache.json", kModels); }

  // The socket is named by the terminal, so a test must call this for the terminal it is about to
  // ask. The loaded thread can be set apart from the one recorded for the terminal, to make the
  // two disagree.
  void serve(const std::string& term, std::string loaded = kThread) {
    fs::path socket = host->sessions->home() / "codex-live" / (term + ".sock");
    // The old server ends first, then its socket file is removed: a Unix socket cannot be bound to
    // a path that exists. This also drops the messages it had received, so updates() starts empty
    // for each new server.
    server.reset();
    fs::create_directories(socket.parent_path());
    fs::remove(socket);
    server = std::make_unique<corvanel::testing::CodexAppServer>(
        socket, corvanel::testing::CodexAppServer::idle_thread(std::move(loaded), work.string()));
  }

  OpResult settings(const std::string& term, const std::string& target, const std::string& model,
                    const std::string& effort) {
    records::Request request;
    request.op = "codex-settings";
    request.term = term;
    request.target = target;
    request.model = model;
    request.effort = effort;
    return run(dispatch_op(request, host, false));
  }

  // The params of every settings change the session server got.
  std::vector<json::value> updates() const {
    std::vector<json::value> out;
    // Without a server there was nobody to receive a change, so the result is empty and not an
    // error.
    if (!server) return out;
    for (const std::string& text : server->received()) {
      json::value message = json::parse(text);
      // Other messages also reach the server, such as those that ask for its thread; just the
      // changes are counted.
      if (message.at("method") == "thread/settings/update") out.push_back(message.at("params"));
    }
    return out;
  }
};

TEST(CodexSettings, AListedPairReachesCodexOnlyOnceEverythingIsConfirmed) {
  CodexWorld w;
  std::string term = w.start("codex", "\u203a Ask Codex to do anything\n", kThread);
  ASSERT_FALSE(term.empty());

  // What the chat stream gives a page as codexTarget.
  const std::string target = term + ":" + kThread;
  // Everything in this request is right except that no server listens yet, so the thread cannot be
  // confirmed.
  auto no_socket = w.settings(term, target, "gpt-5.1-codex", "high");
  ASSERT_FALSE(no_socket);
  EXPECT_EQ(no_socket.error().message, kThreadUnconfirmed);

  w.serve(term);
  struct Case {
    std::string name, target, model, effort, error;
  };
  // The first four rows have a wrong target and a good pair, the last four a good target and a bad
  // pair. In the row with "medium" both words are listed, but for different models.
  const std::vector<Case> cases = {
      {"another thread", term + ":0195a1b2-c3d4-7e5f-8a9b-ffffffffffff", "gpt-5.1-codex", "high", kThreadUnconfirmed},
      {"the bare thread", kThread, "gpt-5.1-codex", "high", kThreadUnconfirmed},
      {"another terminal's", "zz" + target, "gpt-5.1-codex", "high", kThreadUnconfirmed},
      {"no thread", "", "gpt-5.1-codex", "high", kThreadUnconfirmed},
      {"no effort", target, "gpt-5.1-codex", "", "select both a model and a reasoning effort"},
      {"no model", target, "", "high", "select both a model and a reasoning effort"},
      {"effort of another model", target, "gpt-5.1-codex", "medium",
       "Codex has not listed this model and reasoning effort together"},
      {"model not listed", target, "gpt-9", "high", "Codex has not listed this model and reasoning effort together"},
  };
  for (const Case& c : cases) {
    auto answer = w.settings(term, c.target, c.model, c.effort);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().message, c.error) << c.name;
  }
  // Refused requests may ask the server for its thread, but they must not send it a change.
  EXPECT_TRUE(w.updates().empty());

  // The same server and target as above, now with a listed pair: the answer is null and exactly
  // one change arrives.
  auto applied = w.settings(term, target, "gpt-5.1-codex-mini", "medium");
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_TRUE(applied->is_null());
  std::vector<json::value> updates = w.updates();
  ASSERT_EQ(updates.size(), 1u);
  const json::value& update = updates[0];
  EXPECT_EQ(update.at("threadId").as_string(), kThread) << json::serialize(update);
  // Looks for the two values anywhere in the message, so the test does not depend on the names of
  // the fields that carry them.
  EXPECT_NE(json::serialize(update).find("gpt-5.1-codex-mini"), std::string::npos) << json::serialize(update);
  EXPECT_NE(json::serialize(update).find("medium"), std::string::npos) << json::serialize(update);
  // The screen would show the model name if the change had been made by typing into Codex.
  EXPECT_EQ(w.shown(term).find("gpt"), std::string::npos) << "nothing is typed into the terminal";
}

TEST(CodexSettings, AServerHoldingAnotherThreadRefuses) {
  CodexWorld w;
  // Target and terminal agree here; only the thread on the server is another, differing in its
  // last digit. What the server holds decides, not what was recorded.
  std::string term = w.start("codex", "\u203a Ask Codex to do anything\n", kThread);
  // The server has another thread loaded than the one the terminal names.
  w.serve(term, "0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c");
  auto answer = w.settings(term, term + ":" + kThread, "gpt-5.1-codex", "high");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "the current Codex thread cannot be confirmed; reopen the picker");
  EXPECT_TRUE(w.updates().empty());
}

TEST(CodexSettings, AModelListThatCannotBeReadIsTold) {
  CodexWorld w;
  std::string term = w.start("codex", "\u203a Ask Codex to do anything\n", kThread);
  w.serve(term);
  // An array that is never closed is invalid TOML. The model list itself is still fine and has the
  // pair, so the error comes from this file, and the request stops before a change is sent.
  write_file(w.paths.codex / "config.toml", "model = [");
  auto answer = w.settings(term, term + ":" + kThread, "gpt-5.1-codex", "high");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "invalid Codex model settings");
  EXPECT_TRUE(w.updates().empty());
}

TEST(CodexSettings, ABusyCodexADraftAMenuOrAQueueRefuse) {
  CodexWorld w;
  // All four share one thread and differ only in what they show: an empty prompt with its hint, a
  // typed draft, a running turn and an open menu. The last three are judged by the screen, as
  // their status is never set.
  std::string idle = w.start("codex", "\u203a Ask Codex to do anything\n", kThread);
  std::string draft = w.start("codex", "\u203a fix the flaky test\n", kThread);
  std::string working = w.start("codex", "\u2022 Working (3s \u2022 esc to interrupt)\n\n\u203a Ask Codex to do anything\n",
                                kThread);
  std::string menu = w.start("codex", "  Select Model and Effort\n\u203a 1. gpt-5.1-codex\n  Press enter to confirm or esc to cancel\n",
                             kThread);

  TermStatus busy;
  busy.state = AgentState::working;
  // The opposite case: the screen looks idle and the status alone says working. Either one is
  // enough to refuse.
  set_terminal_status(w.host->terminals, idle, busy, false);
  w.serve(idle);
  auto status_busy = w.settings(idle, idle + ":" + kThread, "gpt-5.1-codex", "high");
  ASSERT_FALSE(status_busy);
  EXPECT_EQ(status_busy.error().message, kNotNow) << "working status";
  // Back to the default status, or the last check would be refused for this reason and not for the
  // queue.
  set_terminal_status(w.host->terminals, idle, TermStatus{}, false);

  for (const std::string& term : {draft, working, menu}) {
    // Each terminal gets its own server with the right thread, so the refusal cannot come from an
    // unconfirmed thread.
    w.serve(term);
    auto answer = w.settings(term, term + ":" + kThread, "gpt-5.1-codex", "high");
    ASSERT_FALSE(answer) << w.shown(term);
    EXPECT_EQ(answer.error().message, kNotNow) << w.shown(term);
    EXPECT_TRUE(w.updates().empty());
  }

  // The loop left the server on the menu terminal's socket, so it has to move back before idle is
  // asked again.
  w.serve(idle);
  // Screen and status are idle now, which leaves the waiting message as the only reason to refuse.
  auto queued = w.queue(idle, "add", "m1", "run the tests");
  ASSERT_TRUE(queued) << queued.error().message;
  auto waiting = w.settings(idle, idle + ":" + kThread, "gpt-5.1-codex", "high");
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().message, kNotNow) << "one message waits in the queue";
  EXPECT_TRUE(w.updates().empty());
}

}  // namespace
}  // namespace corvanel::daemon
