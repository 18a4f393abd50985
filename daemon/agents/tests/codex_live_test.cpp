// The live settings client against a stand-in app-server on a Unix socket:
// the messages it sends, every check of the answers with its error text,
// the 6 s and 2 s limits on the manual clock, and the fake codex's own
// server reached through the link start.sh publishes.
#include "daemon/agents/codex/live.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "daemon/host/tests/home_fixture.hpp"
#include "tests/support/codex_app_server.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using corvanel::testing::CodexAppServer;
using corvanel::testing::codex_error;
using corvanel::testing::codex_result;

// Drives the codex_live_* calls against CodexAppServer, a scripted server on a Unix socket that
// records the requests it receives. Each call connects anew, introduces itself, finds the single
// loaded thread and reads it; a settings change then sends one update. The tests replace one
// answer at a time and compare the resulting error text, with an empty string for success. Client
// coroutines run on the fixture's io_context, which advances only while a test drives it, so run
// or the test's own loop must keep turning it.
const std::string kThread = "0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

template <class T>
asio::awaitable<void> store(asio::awaitable<T> work, std::optional<T>* out) {
  // Constructs the value in place in the caller's optional, which is also the signal that the work
  // is done.
  out->emplace(co_await std::move(work));
}

template <class T>
T run(asio::io_context& io, asio::awaitable<T> work) {
  // The coroutine holds a pointer to this local, so the function must not return before it is
  // filled. The loop below sees to that, and has no limit of its own: the work passed in has to
  // finish with a value.
  std::optional<T> out;
  asio::co_spawn(io, store(std::move(work), &out), asio::detached);
  // An io_context that ran out of work in an earlier call stays stopped, and would run nothing
  // here without a restart.
  io.restart();
  while (!out) io.run_one_for(std::chrono::seconds(10));
  return std::move(*out);
}

// Success gives an empty string, so one comparison covers both the outcome and the text.
std::string error_of(const Result<void>& r) { return r ? "" : r.error().message; }
std::string error_of(const Result<std::string>& r) { return r ? "" : r.error().message; }

class CodexLive : public ::testing::Test {
 protected:
  // The name is kept to one letter because a Unix socket path may only be about a hundred bytes
  // long, and the temporary folder already uses part of that.
  fs::path socket() const { return home.root() / "s"; }
  fs::path cwd() const { return home.root(); }

  // The idle server with one method's answer replaced.
  CodexAppServer::Script with(std::string method, std::vector<std::string> replies) {
    auto base = CodexAppServer::idle_thread(kThread, cwd().string());
    // Captured by value, because the server keeps calling the script after this function has
    // returned. An empty `replies` means that the method gets no answer.
    return [=](const json::object& request) {
      if (request.at("method").as_string() == method) return replies;
      return base(request);
    };
  }
  Result<std::string> active() { return run(io, codex_live_active_thread(socket(), cwd().string())); }
  Result<void> settings(std::string thread = kThread) {
    return run(io, codex_live_settings(socket(), cwd().string(), thread, "gpt-5.1-codex", "high"));
  }

  // Declared before io and so destroyed after it: coroutines still held by io are gone before the
  // folder is.
  testing::TempHome home;
  asio::io_context io;
};

TEST_F(CodexLive, MessagesOfASettingsChange) {
  CodexAppServer server(socket(), CodexAppServer::idle_thread(kThread, cwd().string()));
  EXPECT_EQ(error_of(settings()), "");
  EXPECT_EQ(server.last_target(), "/");
  EXPECT_EQ(server.last_host(), "localhost");
  // The notification has no id, so the numbers run 1 to 4 over five messages. A limit of 2 on the
  // list is enough to tell a single loaded thread from several.
  std::vector<std::string> want = {
      R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"corvanel","title":"Corvanel","version":"0.1.4"},"capabilities":{"experimentalApi":true}}})",
      R"({"method":"initialized","params":{}})",
      R"({"id":2,"method":"thread/loaded/list","params":{"limit":2}})",
      R"({"id":3,"method":"thread/read","params":{"threadId":")" + kThread + R"(","includeTurns":false}})",
      R"({"id":4,"method":"thread/settings/update","params":{"threadId":")" + kThread +
          R"(","model":"gpt-5.1-codex","effort":"high"}})"};
  EXPECT_EQ(server.received(), want);

  auto thread = active();
  ASSERT_TRUE(thread) << thread.error().message;
  EXPECT_EQ(*thread, kThread);
  EXPECT_EQ(server.connections(), 2u) << "a fresh connection per operation";
  // Five messages from the settings change and four from the lookup, which stops after
  // thread/read.
  EXPECT_EQ(server.received().size(), 9u);
}

TEST_F(CodexLive, AnswerChecks) {
  std::string other = "0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c";
  // `extra` goes inside the thread object after its status, so it must start with a comma. An
  // empty `id` stands for kThread.
  auto thread_json = [&](std::string extra, std::string status = "idle", std::string id = "") {
    return R"({"thread":{"id":")" + (id.empty() ? kThread : id) + R"(","cwd":")" + cwd().string() +
           R"(","status":{"type":")" + status + "\"}" + extra + "}}";
  };
  struct Case {
    std::string name;
    std::string method;
    std::vector<std::string> replies;
    std::string active_error;
    std::string settings_error;
  };
  const std::string U(kCodexUnavailable), R(kCodexRejected), C(kCodexUnconfirmed), I(kCodexNotIdle);
  // Each row gives the error of the lookup, then that of the settings change. They differ where
  // only the change is concerned: a thread in the middle of a turn may be found but not changed,
  // and the update is never sent by a lookup. In the row with another id first, the client passes
  // over a message with a method, a foreign id, an array, a negative id and the id 1.0, then
  // accepts id 1 with a null result, since the result only has to be present.
  const std::vector<Case> cases = {
      {"initialize refused", "initialize", {codex_error(1)}, R, R},
      {"initialize without result", "initialize", {R"({"id":1})"}, U, U},
      {"bad JSON", "initialize", {"{nope"}, U, U},
      {"a notification and another id first", "initialize",
       {R"({"method":"thread/started","id":1,"params":{}})", codex_result(7, "{}"), R"([1])", R"({"id":-1,"result":{}})",
        R"({"id":1.0,"result":{}})", codex_result(1, "null")},
       "", ""},
      {"two threads", "thread/loaded/list", {codex_result(2, R"({"data":[")" + kThread + R"(",")" + other + R"("]})")},
       C, C},
      {"no thread", "thread/loaded/list", {codex_result(2, R"({"data":[]})")}, C, C},
      {"a next cursor", "thread/loaded/list",
       {codex_result(2, R"({"data":[")" + kThread + R"("],"nextCursor":"c"})")}, C, C},
      {"a g in the id", "thread/loaded/list",
       {codex_result(2, R"({"data":["0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5g"]})")}, C, C},
      {"a hyphen out of place", "thread/loaded/list",
       {codex_result(2, R"({"data":["0195a1b2c-3d4-7e5f-8a9b-0c1d2e3f4a5b"]})")}, C, C},
      {"list refused", "thread/loaded/list", {codex_error(2)}, R, R},
      {"another thread read", "thread/read", {codex_result(3, thread_json("", "idle", other))}, C, C},
      {"no thread record", "thread/read", {codex_result(3, "{}")}, C, C},
      {"a forked thread", "thread/read", {codex_result(3, thread_json(R"(,"parentThreadId":"p")"))}, C, C},
      {"a null parent", "thread/read", {codex_result(3, thread_json(R"(,"parentThreadId":null)"))}, "", ""},
      {"active", "thread/read", {codex_result(3, thread_json("", "active"))}, "", I},
      {"another status", "thread/read", {codex_result(3, thread_json("", "systemError"))}, I, I},
      {"update refused", "thread/settings/update", {codex_error(4)}, "", R},
      {"the stream ends", "thread/settings/update", {}, "", U},
  };
  for (const Case& c : cases) {
    // Binding fails on a path that already exists, so the socket file of the previous row has to
    // go first. On the first row there is nothing to remove, which is not an error.
    fs::remove(socket());
    auto replies = c.replies;
    CodexAppServer::Script script = with(c.method, replies);
    // An empty list of replies would leave the client waiting with the connection open. This row
    // needs the connection to end, so the script throws at the update; with("", {}) matches no
    // method and gives the idle answers until then.
    if (c.name == "the stream ends") {
      // The server goes away before answering.
      script = [base = with("", {})](const json::object& request) -> std::vector<std::string> {
        if (request.at("method").as_string() == "thread/settings/update") throw std::runtime_error("gone");
        return base(request);
      };
    }
    CodexAppServer server(socket(), script);
    EXPECT_EQ(error_of(active()), c.active_error) << c.name;
    EXPECT_EQ(error_of(settings()), c.settings_error) << c.name;
  }
}

TEST_F(CodexLive, ThreadAndFolderChecks) {
  fs::create_directories(home.root() / "work");
  fs::create_symlink(home.root() / "work", home.root() / "link");
  fs::create_directories(home.root() / "elsewhere");
  struct Case {
    std::string thread_cwd;
    std::string expected;
    std::string want;
  };
  std::string w = (home.root() / "work").string();
  // Folders are compared by where they lead: a link, a trailing slash and a doubled slash all
  // reach `work`. A folder that does not exist or an empty expected path cannot be confirmed and
  // is refused.
  const std::vector<Case> cases = {
      {w, w, ""},
      {(home.root() / "link").string(), w, ""},
      {w + "/", w, ""},
      {home.root().string() + "//work", w, ""},
      {(home.root() / "elsewhere").string(), w, std::string(kCodexUnconfirmed)},
      {(home.root() / "missing").string(), w, std::string(kCodexUnconfirmed)},
      {w, "", std::string(kCodexUnconfirmed)},
  };
  for (const Case& c : cases) {
    json::value thread = {{"id", kThread}, {"cwd", c.thread_cwd}, {"status", {{"type", "idle"}}}};
    EXPECT_EQ(error_of(check_live_thread(thread, kThread, c.expected, true)), c.want) << c.thread_cwd;
  }
  json::value numeric = {{"id", kThread}, {"cwd", 7}, {"status", {{"type", "idle"}}}};
  EXPECT_EQ(error_of(check_live_thread(numeric, kThread, w, true)), kCodexUnconfirmed);
  json::value no_status = {{"id", kThread}, {"cwd", w}};
  // The id and folder match here, so the error is about the missing status and not about the
  // thread's identity.
  EXPECT_EQ(error_of(check_live_thread(no_status, kThread, w, false)), kCodexNotIdle);

  EXPECT_FALSE(canonical_paths_differ("/a/b", "/a/b"));
  EXPECT_FALSE(canonical_paths_differ("/a//b/", "/a/b"));
  EXPECT_TRUE(canonical_paths_differ("/a/b", "/a/c"));
  // A path that is only the beginning of the other counts as different.
  EXPECT_TRUE(canonical_paths_differ("/a/b", "/a/b/c"));
  EXPECT_TRUE(canonical_paths_differ("a/b", "/a/b"));
}

TEST_F(CodexLive, ThePickersThreadMustBeTheLoadedOne) {
  CodexAppServer server(socket(), CodexAppServer::idle_thread(kThread, cwd().string()));
  EXPECT_EQ(error_of(settings("0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c")), kCodexUnconfirmed);
  // These are initialize, initialized, the list and the read; a fifth message would be the update.
  EXPECT_EQ(server.received().size(), 4u) << "no update is sent";
}

TEST_F(CodexLive, UnreachableServers) {
  // Nothing there, a dangling link, a file, a path past the socket limit.
  EXPECT_EQ(error_of(active()), kCodexUnavailable);
  fs::create_symlink(home.root() / "gone" / "s", home.root() / "link.sock");
  EXPECT_EQ(error_of(run(io, codex_live_active_thread(home.root() / "link.sock", cwd().string()))), kCodexUnavailable);
  testing::write_file(home.root() / "plain", "x");
  EXPECT_EQ(error_of(run(io, codex_live_active_thread(home.root() / "plain", cwd().string()))), kCodexUnavailable);
  EXPECT_EQ(error_of(run(io, codex_live_active_thread("/" + std::string(120, 'a'), cwd().string()))),
            kCodexUnavailable);
  // The explicit length keeps the zero byte: six characters of /tmp/a, the zero and the b make 8.
  // Without it the string would end at /tmp/a and test an ordinary missing path.
  EXPECT_EQ(error_of(run(io, codex_live_active_thread(std::string("/tmp/a\0b", 8), cwd().string()))),
            kCodexUnavailable);
}

// A server that accepts and never answers: the limits end the wait.
TEST_F(CodexLive, DeadlinesOnTheManualClock) {
  CodexAppServer server(socket(), [](const json::object&) { return std::vector<std::string>{}; });
  base::ManualClock clock;
  struct Limit {
    std::string name;
    base::Clock::duration limit;
  };
  for (const Limit& l : {Limit{"apply", kCodexApplyLimit}, Limit{"find", kCodexActiveThreadLimit}}) {
    std::optional<std::string> got;
    // The server's record runs across both rounds, so each round counts from where the last one
    // ended.
    std::size_t before = server.received().size();
    // The coroutine reaches its captures through this lambda object, so it needs a name that
    // outlives the wait; a temporary would be gone at the first suspension.
    auto work = [&]() -> asio::awaitable<void> {
      if (l.name == "apply") {
        // This call takes the clock and keeps its own limit, while the lookup in the other branch
        // has none and is wrapped in base::timeout.
        auto r = co_await codex_live_apply_settings(clock, socket(), cwd().string(), kThread, "m", "high");
        got = error_of(r);
      } else {
        auto r = co_await base::timeout(clock, kCodexActiveThreadLimit,
                                        codex_live_active_thread(socket(), cwd().string()));
        got = r ? error_of(*r) : "timed out";
      }
    };
    asio::co_spawn(io, work(), asio::detached);
    io.restart();
    // Wait until the request is in, then move time to just before the limit.
    auto end = std::chrono::steady_clock::now() + 10s;
    while (server.received().size() == before && std::chrono::steady_clock::now() < end) io.run_one_for(10ms);
    // One request only, since the client waits for the answer to initialize before it sends more.
    // Its arrival also shows that the limit is already running; moving the clock earlier would
    // shift the deadline along with it.
    ASSERT_EQ(server.received().size(), before + 1) << l.name;
    // One millisecond short must not end the wait, and the last one must, which pins the limit
    // exactly.
    clock.advance(l.limit - 1ms);
    io.poll();
    EXPECT_FALSE(got) << l.name;
    clock.advance(1ms);
    while (!got && std::chrono::steady_clock::now() < end) io.run_one_for(10ms);
    ASSERT_TRUE(got) << l.name;
    // The settings change turns the timeout into its own error text; the bare timeout yields an
    // empty result, which the lambda names "timed out".
    EXPECT_EQ(*got, l.name == "apply" ? std::string(kCodexTooSlow) : "timed out");
  }
}

}  // namespace
}  // namespace corvanel::daemon
