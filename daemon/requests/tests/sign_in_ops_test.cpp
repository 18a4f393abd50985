// Agent sign-in from the phone on a private tmux server: the stand-in
// `claude` of tests/support/claude runs "claude auth login" in the sign-in
// terminal, shows its link and paste request, and keeps the code it reads.
#include "daemon/requests/sign_in_ops.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <boost/json.hpp>

#include "daemon/requests/tests/queue_fixture.hpp"
#include "daemon/terminals/tmux_commands.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using testing::eventually;
using testing::QueueHost;
using testing::read_file;
using testing::run;

const std::string kFakeClaude = FAKE_CLAUDE_DIR;
const std::string kLink = "https://claude.ai/oauth/authorize?code=true&client_id=stand-in";

struct SignInHost : QueueHost {
  base::SystemClock clock;
  fs::path codes;
  std::unique_ptr<EventFeed::Receiver> terms;

  // The QueueHost base is built before the clock member, so at that point the reference may be
  // bound but the clock must not be read yet.
  SignInHost() : QueueHost(clock) {
    // The login shell passes PATH on untouched, so the stand-in is the
    // `claude` that both the sign-in command and the status check find.
    setenv("SHELL", PLAIN_LOGIN_SHELL, 1);
    // Read once per process: a later host in the same run starts from the PATH the test program
    // was given, not from one that already holds an earlier host's folders.
    static const std::string inherited = std::getenv("PATH");
    fs::path bin = home.folder("bin");
    fs::create_symlink(FAKE_CODEX, bin / "codex");
    setenv("PATH", (bin.string() + ":" + kFakeClaude + ":" + inherited).c_str(), 1);
    codes = home.folder("out") / "codes";
    setenv("FAKE_CLAUDE_LOGIN_CODE", codes.c_str(), 1);
    // The environment outlives a test, and some tests set this variable to "in"; without the reset
    // the next host would start with its agent already signed in.
    unsetenv("FAKE_CLAUDE_AUTH");
    // Subscribed before any operation runs, so has_news() tells whether an operation of the test
    // published a terminal list event.
    terms = std::make_unique<EventFeed::Receiver>(host->terms_feed.subscribe());
  }

  OpResult call(std::string op, std::string term = "", std::string agent = "", bool allow = false,
                std::string text = "") {
    records::Request request;
    request.op = std::move(op);
    request.term = std::move(term);
    request.agent = std::move(agent);
    request.allow = allow;
    request.text = std::move(text);
    return run(dispatch_op(request, host, false));
  }

  // Gives the new terminal's id, or an empty string when the operation failed or its answer has no
  // "term", as when the agent is signed in already. Callers check for empty before they use the
  // id.
  std::string login(const std::string& agent, bool allow = false) {
    auto started = call("login", "", agent, allow);
    EXPECT_TRUE(started) << started.error().message;
    if (!started || !started->as_object().contains("term")) return {};
    return std::string(started->at("term").as_string());
  }

  // A failed read gives a JSON null and also records a test failure, so inside eventually() one
  // failed read fails the test even if a later one succeeds.
  json::value step(const std::string& term) {
    auto read = call("login-step", term);
    EXPECT_TRUE(read) << read.error().message;
    return read ? *read : json::value();
  }

  // A listing that fails also counts as 0 terminals.
  std::size_t terminal_count() {
    auto live = run(live_terminals(*host->sessions));
    return live ? live->terms.size() : 0;
  }
};

// Builds the whole answer of login-step. Comparing JSON objects needs the same five keys with
// equal values, in whatever order, so a new key in the answer breaks every comparison made through
// this helper.
json::value progress(std::string url, std::string code, bool asks, std::string said, std::string end) {
  return json::object{{"asks", asks}, {"code", code}, {"end", end}, {"said", said}, {"url", url}};
}

// Follows one sign-in from start to end: login opens the terminal, login-step is polled until the
// program asks, login-code types the code, and login-step then reports the end. Polling is needed
// because the program runs in its own process and its output arrives later.
TEST(SignIn, ACodeTypedOnThePhoneReachesTheSignInProgram) {
  SignInHost h;
  std::string term = h.login("claude");
  ASSERT_FALSE(term.empty());
  ASSERT_TRUE(h.terms->has_news()) << "the terms event leaves before the answer";

  // The record's agent is "login" rather than the agent being signed in; that one's name is kept
  // in agent_session.
  Term record = testing::term_of(*h.host->sessions, term);
  EXPECT_EQ(record.name, "claude login");
  EXPECT_EQ(record.agent, "login");
  EXPECT_EQ(record.agent_session, "claude");
  auto size = run(tmux::window_size(*h.host->sessions, term));
  ASSERT_TRUE(size && *size);
  // Asked for 1000 columns; the command layer caps every window's width.
  EXPECT_EQ(**size, (std::pair<std::uint32_t, std::uint32_t>{tmux::kMaxColumns, 50}));

  // While the program waits for its code, the link is given both as the url and as the last thing
  // said.
  const json::value asking = progress(kLink, "", true, kLink, "");
  ASSERT_TRUE(eventually([&] { return h.step(term) == asking; })) << json::serialize(h.step(term));

  auto typed = h.call("login-code", term, "", false, "  4/0AbCd-ef_GH  \n");
  ASSERT_TRUE(typed) << typed.error().message;
  EXPECT_TRUE(typed->is_null());
  ASSERT_TRUE(eventually([&] { return read_file(h.codes) == "4/0AbCd-ef_GH\n"; })) << read_file(h.codes);
  // Once the sign-in has ended, the link and the request for a code are gone from the answer and
  // only "end" is filled.
  ASSERT_TRUE(eventually([&] { return h.step(term) == progress("", "", false, "", "in"); }))
      << json::serialize(h.step(term));

  // The terminal record still exists here, so the refusal comes from the ended sign-in and not
  // from a missing terminal. The file is read again to show that nothing was added.
  auto late = h.call("login-code", term, "", false, "again");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "the sign-in has ended");
  EXPECT_EQ(read_file(h.codes), "4/0AbCd-ef_GH\n");
}

TEST(SignIn, CodexShowsItsDeviceCode) {
  SignInHost h;
  std::string term = h.login("codex");
  ASSERT_FALSE(term.empty());
  EXPECT_EQ(testing::term_of(*h.host->sessions, term).name, "codex login");
  // This flow works the other way round: the code is shown to the user instead of being asked for,
  // so "code" is filled and "asks" stays false.
  const json::value showing = progress("https://auth.openai.com/codex/device", "K7QD-94XM", false, "", "");
  ASSERT_TRUE(eventually([&] { return h.step(term) == showing; })) << json::serialize(h.step(term));
}

TEST(SignIn, AFailedSignInSaysWhatTheProgramSaidLast) {
  SignInHost h;
  std::string term = h.login("claude");
  ASSERT_TRUE(eventually([&] { return h.step(term).at("asks") == true; }));
  // login-code succeeds once the text is typed, whatever the program makes of it; the program's
  // refusal is seen only through later login-step reads.
  ASSERT_TRUE(h.call("login-code", term, "", false, "refused"));
  ASSERT_TRUE(eventually([&] { return h.step(term).at("end") == "failed"; }, std::chrono::seconds(5)))
      << json::serialize(h.step(term)) << h.home.tmux({"capture-pane", "-p", "-t", "=p-" + term + ":"});
  EXPECT_EQ(h.step(term), progress("", "", false, "OAuth error: invalid code", "failed"));
}

TEST(SignIn, ARecentSignInTerminalIsAnsweredAgainAndAllowStartsOver) {
  SignInHost h;
  std::string first = h.login("claude");
  ASSERT_FALSE(first.empty());
  // Asking twice gives the same id, so a repeated tap on the phone does not leave two sign-in
  // programs waiting.
  EXPECT_EQ(h.login("claude"), first) << "within the window nothing new starts";
  EXPECT_EQ(h.terminal_count(), 1u);

  // With the agent reported as signed in, a plain login would answer {"in":true}; only allow gets
  // past that check and past the recent terminal.
  setenv("FAKE_CLAUDE_AUTH", "in", 1);
  std::string second = h.login("claude", true);
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first) << "allow starts over even when signed in";
  // Starting over removes the earlier terminal on both sides, its tmux session and its stored
  // record, so the count stays at 1.
  EXPECT_FALSE(h.home.has_session(first));
  EXPECT_FALSE(find_terminal(*h.host->sessions, first));
  EXPECT_TRUE(h.home.has_session(second));
  EXPECT_EQ(h.terminal_count(), 1u);
}

// The status check comes before a terminal is made, so neither a record nor an event is left
// behind.
TEST(SignIn, AnAgentSignedInAlreadyStartsNothing) {
  SignInHost h;
  setenv("FAKE_CLAUDE_AUTH", "in", 1);
  auto answer = h.call("login", "", "claude");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, json::parse(R"({"in":true})"));
  EXPECT_EQ(h.terminal_count(), 0u);
  EXPECT_FALSE(h.terms->has_news());
}

TEST(SignIn, RefusalsTypeNothing) {
  SignInHost h;
  std::string term = h.login("claude");
  ASSERT_TRUE(eventually([&] { return h.step(term).at("asks") == true; }));
  // A live terminal that is not a sign-in: it shows that the operations look at what the terminal
  // is for, not just at whether it exists.
  std::string shell = h.create("shell");

  struct Case {
    std::string op, term, agent, text, error;
  };
  // The codes fail for being blank after trimming, empty, split by a space, holding a control
  // character, or being 4001 characters long. An id with no record gets the same answer as an
  // ordinary shell.
  const std::vector<Case> cases = {
      {"login-code", term, "", "   ", "that is not a code"},
      {"login-code", term, "", "", "that is not a code"},
      {"login-code", term, "", "ab cd", "that is not a code"},
      {"login-code", term, "", "ab\x01", "that is not a code"},
      {"login-code", term, "", std::string(4001, 'a'), "that is not a code"},
      {"login-code", shell, "", "abcd", "nobody is being signed in there"},
      {"login-step", shell, "", "", "nobody is being signed in there"},
      {"login-code", "ffffffff", "", "abcd", "nobody is being signed in there"},
      {"login", "", "nothing", "", "unknown agent: nothing"},
  };
  for (const Case& c : cases) {
    records::Request request;
    request.op = c.op;
    request.term = c.term;
    request.agent = c.agent;
    request.text = c.text;
    auto answer = run(dispatch_op(request, h.host, false));
    ASSERT_FALSE(answer) << c.op << " " << c.text;
    EXPECT_EQ(answer.error().message, c.error) << c.op << " " << c.text;
  }
  EXPECT_FALSE(fs::exists(h.codes)) << "no refused code was typed";
  EXPECT_EQ(h.step(term).at("asks"), true);

  // Killing only the session leaves the record, which is why the message differs from the one for
  // the unknown id "ffffffff". It comes last because the cases above need the terminal alive.
  h.home.tmux({"kill-session", "-t", "=p-" + term});
  for (const char* op : {"login-step", "login-code"}) {
    auto gone = h.call(op, term, "", false, "abcd");
    ASSERT_FALSE(gone) << op;
    EXPECT_EQ(gone.error().message, "the terminal was closed") << op;
  }
}

TEST(SignIn, RecentMeansLiveAndAtMost899999MsOld) {
  const std::uint64_t now = 10'000'000;
  auto term = [](std::string id, std::uint64_t created) {
    Term t;
    t.id = std::move(id);
    t.agent = "login";
    t.created_at = created;
    return t;
  };
  PaneMap panes{{"a", LivePane{}}, {"b", LivePane{}}};
  struct Case {
    std::vector<Term> terms;
    std::string agent;
    std::string want;  // "" for none
  };
  // An age of 899999 ms is recent and 900000 is not, so in the third case the old "a" is passed
  // over for "b". "gone" is new enough but has no pane. A created_at 5000 ms ahead of now still
  // counts as recent, although a plain unsigned now - created_at would wrap to a huge age.
  const std::vector<Case> cases = {
      {{term("a", now - 899999)}, "claude", "a"},
      {{term("a", now - 900000)}, "claude", ""},
      {{term("a", now - 900000), term("b", now - 10)}, "codex", "b"},
      {{term("gone", now - 10)}, "claude", ""},
      {{term("a", now + 5000)}, "claude", "a"},
      {{term("a", now - 10)}, "opencode", ""},
      {{}, "claude", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto found = find_recent_conversation(cases[i].terms, panes, cases[i].agent, now);
    EXPECT_EQ(found ? found->id : "", cases[i].want) << "case " << i;
  }
}

}  // namespace
}  // namespace corvanel::daemon
