// opencode's integration files on a temporary home: what is written with
// which modes, the start script's text and its branches run by /bin/sh
// with the fake opencode, and the plug-in's lines reaching the daemon's
// hook socket and the event machine.
#include "daemon/agents/opencode/plugin_install.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <atomic>
#include <csignal>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "daemon/agents/hook_socket.hpp"
#include "daemon/agents/opencode/events.hpp"
#include "daemon/host/tests/home_fixture.hpp"
#include "daemon/host/tests/listener_fixture.hpp"
#include "tests/support/daemon_process.hpp"

namespace corvanel::daemon {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::mode_of;
using testing::read_file;
using testing::TempHome;

// The home starts out without these folders, so the install has to create them along with the
// files.
TEST(OpencodeInstall, WritesBothPluginsAndTheScript) {
  TempHome home;
  auto script = install_opencode_plugin(home.paths());
  ASSERT_TRUE(script) << script.error().message;
  EXPECT_EQ(*script, home.file("start-opencode"));
  EXPECT_EQ(read_file(home.file("opencode/plugins/corvanel.js")), kOpencodePluginOne);
  EXPECT_EQ(read_file(home.file("opencode-2/index.js")), kOpencodePluginTwo);
  std::string package = read_file(home.file("opencode-2/package.json"));
  EXPECT_EQ(package, R"({"name":"corvanel-status","version":"1.0.0","type":"module","exports":{".":"./index.js"}})");
  // The exact length also shows that the text ends at its last brace, with no line break after it.
  EXPECT_EQ(package.size(), 89u);
  EXPECT_EQ(mode_of(home.file("opencode/plugins/corvanel.js")), 0600u);
  EXPECT_EQ(mode_of(home.file("opencode-2/package.json")), 0600u);
  EXPECT_EQ(mode_of(home.file("opencode-2/index.js")), 0600u);
  // The script alone has the execute bit; like the other files it is closed to group and others.
  EXPECT_EQ(mode_of(home.file("start-opencode")), 0700u);
  // Ties the file to start_script(), so what ScriptText checks on the string holds for the
  // installed script too.
  EXPECT_EQ(read_file(*script), start_script(home.file("opencode"), home.file("opencode-2")));

  // Both texts share the socket and queue part and bind differently.
  EXPECT_NE(kOpencodePluginOne.find("MAX_QUEUED = 200"), std::string_view::npos);
  EXPECT_NE(kOpencodePluginTwo.find("MAX_QUEUED = 200"), std::string_view::npos);
  EXPECT_NE(kOpencodePluginOne.find("export const CorvanelStatus"), std::string_view::npos);
  EXPECT_NE(kOpencodePluginTwo.find("export default"), std::string_view::npos);

  // A second start replaces what is there.
  testing::write_file(home.file("opencode-2/index.js"), "old");
  // Must succeed although the folders and files already exist.
  ASSERT_TRUE(install_opencode_plugin(home.paths()));
  EXPECT_EQ(read_file(home.file("opencode-2/index.js")), kOpencodePluginTwo);
}

TEST(OpencodeInstall, ScriptText) {
  // The whole text is compared, since each character counts to the shell. The version patterns
  // need a dot after the 1: "1.2.3" takes the first branch, a bare "1" falls through to the last
  // line. As exec replaces the shell, the branch for opencode 1 can't run on into the part below.
  EXPECT_EQ(start_script("/h/opencode", "/h/opencode-2"),
            "#!/bin/sh\n"
            "# Written by corvaneld each time it starts.\n"
            "case \"$(opencode --version 2>/dev/null)\" in\n"
            "0.* | 1.* | v1.* | *\" v1.\"*)\n"
            "  export OPENCODE_CONFIG_DIR='/h/opencode'\n"
            "  exec opencode \"$@\" ;;\n"
            "esac\n"
            "# Set by the user: theirs counts, and there is no plugin.\n"
            "[ -n \"$OPENCODE_CONFIG_CONTENT\" ] || export OPENCODE_CONFIG_CONTENT='{\"plugins\":[\"/h/opencode-2\"]}'\n"
            "exec opencode --standalone \"$@\"\n");
  // Two layers of quoting meet in the second value. JSON comes first and turns " into \"; the
  // shell's single quotes go around the result, where ' becomes '\'' (close, escaped quote, open
  // again). In the other order the shell would hand opencode broken JSON.
  std::string quoted = start_script("/o'neil/opencode", "/o'neil/\"x\"/opencode-2");
  EXPECT_NE(quoted.find("OPENCODE_CONFIG_DIR='/o'\\''neil/opencode'\n"), std::string::npos) << quoted;
  EXPECT_NE(quoted.find("OPENCODE_CONFIG_CONTENT='{\"plugins\":[\"/o'\\''neil/\\\"x\\\"/opencode-2\"]}'\n"),
            std::string::npos)
      << quoted;
  // A folder whose name is not UTF-8 is written with its bad bytes replaced.
  std::string bad = start_script("/h\xff/opencode", "/h\xff/opencode-2");
  // The single byte ff becomes ef bf bd, the UTF-8 form of U+FFFD, in both the shell value and the
  // JSON value.
  EXPECT_NE(bad.find("'/h\xef\xbf\xbd/opencode'"), std::string::npos);
  EXPECT_NE(bad.find("\"/h\xef\xbf\xbd/opencode-2\""), std::string::npos);
}

TEST(OpencodeInstall, StopsAtTheFirstFailure) {
  TempHome home;
  fs::create_directories(home.paths().home);
  // A plain file under the folder's name makes creating opencode-2 fail, while the folder for
  // opencode 1 can still be made.
  testing::write_file(home.file("opencode-2"), "a file where the folder goes");
  auto script = install_opencode_plugin(home.paths());
  ASSERT_FALSE(script);
  // Found at position 0: the message must begin with the path that failed.
  EXPECT_EQ(script.error().message.find(home.file("opencode-2").string() + ": "), 0u) << script.error().message;
  // Shows the order of the install: the opencode 1 plug-in is written before the failing step and
  // is not taken back, and the start script comes after it, so none is left that points to a
  // missing package.
  EXPECT_TRUE(fs::exists(home.file("opencode/plugins/corvanel.js")));
  EXPECT_FALSE(fs::exists(home.file("start-opencode")));
}

// The start script run by /bin/sh with the fake opencode first on PATH.
class StartScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // A quote in the home's path must survive both quoted values.
    paths.home = home.root() / "it's home";
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on script
    // being set.
    auto made = install_opencode_plugin(paths);
    ASSERT_TRUE(made) << made.error().message;
    script = *made;
    fs::create_directories(home.root() / "bin");
    // The link bears the name that the script calls, so its plain "opencode" finds the fake
    // through PATH.
    fs::create_symlink(FAKE_OPENCODE, home.root() / "bin/opencode");
  }

  // Builds the variables for one start. The fake writes what it was given to FAKE_OPENCODE_RECORD,
  // where run() reads it back; the extra entries choose its version and behaviour.
  std::vector<std::string> env(const std::vector<std::string>& extra) const {
    std::vector<std::string> out = {"PATH=" + (home.root() / "bin").string() + ":/usr/bin:/bin",
                                    "HOME=" + home.root().string(),
                                    "FAKE_OPENCODE_RECORD=" + (home.root() / "record.json").string()};
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }

  // What the fake was started with.
  json::value run(const std::vector<std::string>& extra) {
    // Tests call run() several times, and a record left from the last call could pass for the
    // answer of a start that failed.
    fs::remove(home.root() / "record.json");
    // The argument "b c" holds a space, so it arrives whole only if the script passes on "$@" with
    // its quotes.
    testing::Process sh({"/bin/sh", script.string(), "a", "b c"}, env(extra), home.root() / "out", home.root() / "err");
    EXPECT_EQ(sh.wait(), 0) << read_file(home.root() / "err");
    return json::parse(read_file(home.root() / "record.json"));
  }

  TempHome home;
  // Not home.paths(): its home is the subfolder with the quote in its name, set in SetUp.
  HomePaths paths;
  fs::path script;
};

TEST_F(StartScript, OpencodeOneGetsTheConfigurationFolder) {
  // One version for each pattern of the script: 1.*, v1.*, a text with " v1." in it, and 0.*.
  for (std::string version : {"1.2.3", "v1.0.0", "opencode v1.4", "0.9.1"}) {
    json::value got = run({"FAKE_OPENCODE_VERSION=" + version});
    EXPECT_EQ(got.at("args"), json::parse(R"(["a","b c"])")) << version;
    EXPECT_EQ(got.at("configDir"), json::value((paths.home / "opencode").string())) << version;
    EXPECT_TRUE(got.at("configContent").is_null()) << version;
  }
}

TEST_F(StartScript, LaterOrUnknownVersionsGetThePackage) {
  std::string content = R"({"plugins":[")" + (paths.home / "opencode-2").string() + R"("]})";
  // An empty answer stands for a version that can't be told. Along with "1", which lacks the dot,
  // it must be treated like opencode 2.
  for (std::string version : {"2.0.1", "", "1"}) {
    json::value got = run({"FAKE_OPENCODE_VERSION=" + version});
    EXPECT_EQ(got.at("args"), json::parse(R"(["--standalone","a","b c"])")) << version;
    EXPECT_TRUE(got.at("configDir").is_null()) << version;
    // The shell's quoting is gone by now: the apostrophe of the home's path stands bare in the
    // JSON, which needs no escape for it.
    EXPECT_EQ(got.at("configContent"), json::value(content)) << version;
  }
  // The user's own configuration text stays, without the plug-in.
  json::value got = run({"FAKE_OPENCODE_VERSION=2.1.0", R"(OPENCODE_CONFIG_CONTENT={"theme":"x"})"});
  EXPECT_EQ(got.at("configContent"), json::value(R"({"theme":"x"})"));
  EXPECT_EQ(got.at("args"), json::parse(R"(["--standalone","a","b c"])"));
}

// The whole road: the start script, the fake opencode loading the installed
// plug-in, its lines on the daemon's hook socket, and the event machine.
class PluginToHookSocket : public StartScript {
 protected:
  void SetUp() override {
    // Installs the plug-ins and the script first; the folders and the socket below go into the
    // same home.
    StartScript::SetUp();
    ASSERT_TRUE(ensure_home_folders(paths).ok());
    // Runs on the io thread while the test waits on its own, so state, statuses and taken are
    // touched under the mutex.
    TakeAgentEvent take = [this](records::HookMsg message) -> boost::asio::awaitable<void> {
      std::lock_guard lock(mutex);
      if (message.agent == "opencode" && message.term == "ab12") {
        if (auto status = opencode_event(state, message.event)) statuses.push_back(status->state);
      }
      // Counts each message, also those that give no status or come from another terminal. The
      // count goes up after the status was stored and under the same lock, so whoever sees the new
      // count sees the status too.
      ++taken;
      arrived.notify_all();
      co_return;
    };
    // Wraps the daemon's own connection server to count the connections it has finished with,
    // whether the result was good or an error.
    ServeLocal serve = [this, inner = hook_connection_server(take, clock)](
                           LocalStream stream, base::SilentQueue::Place& place) -> boost::asio::awaitable<Result<void>> {
      auto served = co_await inner(std::move(stream), place);
      ++ended;
      co_return served;
    };
    auto listener = start_local_listener(io.get_executor(), paths.file("corvaneld.sock"), std::move(serve), clock,
                                         kHookConnectionLimit);
    ASSERT_TRUE(listener.ok()) << listener.error().message;
    task = std::move(*listener);
    // Started last, so no handler runs before the listener and the members it uses are set up.
    thread = std::thread([this] { io.run(); });
  }

  // Runs even when SetUp failed, hence the joinable() check. The thread must be joined before the
  // members go: its handlers use them, and destroying a joinable std::thread ends the process.
  void TearDown() override {
    task = base::Task();
    work.reset();
    io.stop();
    if (thread.joinable()) thread.join();
  }

  std::size_t lines_taken() {
    std::lock_guard lock(mutex);
    return taken;
  }

  // Waits until that many messages have arrived since the fixture began, not since the last call.
  // After 30 seconds it returns what there is, so a lost line shows up as a failed comparison and
  // not as a hang.
  std::vector<AgentState> statuses_after(std::size_t lines) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(30), [&] { return taken >= lines; });
    return statuses;
  }

  boost::asio::io_context io;
  // Keeps io.run() from returning while no connection is open.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  // Time moves only when a test advances it, so the idle limit can pass without waiting.
  base::ManualClock clock;
  base::Task task;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t taken = 0;
  std::atomic<int> ended{0};  // hook connections served to their end
  OpencodeState state;
  std::vector<AgentState> statuses;
};

TEST_F(PluginToHookSocket, EitherGenerationsTurnArrives) {
  struct Case {
    std::string version;
    std::string events;
  };
  std::vector<Case> cases = {
      {"1.19.5",
       R"({"type":"session.status","properties":{"sessionID":"s","status":{"type":"busy"}}})" "\n"
       R"({"type":"message.part.updated","properties":{"part":{"type":"tool"}}})" "\n"
       R"({"type":"permission.asked","properties":{"id":"p","permission":"bash"}})" "\n"
       R"({"type":"permission.replied","properties":{"requestID":"p","reply":"once"}})" "\n"
       R"({"type":"session.idle","properties":{"sessionID":"s"}})" "\n"},
      {"2.0.0",
       R"({"id":"1","type":"session.execution.started","data":{"sessionID":"s"}})" "\n"
       R"({"id":"2","type":"permission.asked","data":{"id":"p","permission":"bash"}})" "\n"
       R"({"id":"2","type":"permission.asked","data":{"id":"p","permission":"bash"}})" "\n"
       R"({"id":"3","type":"permission.replied","data":{"requestID":"p","reply":"once"}})" "\n"
       R"({"id":"4","type":"session.execution.succeeded","data":{"sessionID":"s"}})" "\n"},
  };
  std::size_t lines = 0;
  for (const Case& c : cases) {
    testing::write_file(home.root() / "events", c.events);
    // Like opencode, the fake stays after its events; it is killed once
    // its lines are in.
    testing::Process opencode({"/bin/sh", script.string()},
                              env({"FAKE_OPENCODE_VERSION=" + c.version, "FAKE_OPENCODE_STAY=1",
                                   "FAKE_OPENCODE_EVENTS=" + (home.root() / "events").string(), "CORVANEL_TERM=ab12",
                                   "CORVANEL_HOME=" + paths.home.string()}),
                              home.root() / "out", home.root() / "err");
    // Five events go in but four lines are due: the tool part of the first case and the repeated
    // id 2 of the second must be held back by the plug-in. If one got through, the fourth line
    // would be the permission's reply and the final done would be missing. The sum runs on, 4 and
    // then 8, because taken is not reset.
    lines += 4;
    EXPECT_EQ(statuses_after(lines), (std::vector<AgentState>{AgentState::working, AgentState::blocked,
                                                              AgentState::working, AgentState::done}))
        << c.version;
    std::lock_guard lock(mutex);
    statuses.clear();
  }
}

// Between turns the daemon lets the plug-in's quiet connection go; the
// plug-in sees the end and sends the next turn's events on a new one.
TEST_F(PluginToHookSocket, TheNextTurnArrivesAfterTheQuietConnectionWasLetGo) {
  for (std::string version : {"1.19.5", "2.0.0"}) {
    SCOPED_TRACE(version);
    const bool one = version.starts_with("1");
    // Both counters run on through the two versions, so the waits below are relative to these
    // values, read before the fake starts.
    const int ended_before = ended.load();
    const std::size_t before = lines_taken();
    testing::write_file(home.root() / "events",
                        one ? R"({"type":"session.status","properties":{"sessionID":"s","status":{"type":"busy"}}})" "\n"
                            : R"({"id":"1","type":"session.execution.started","data":{"sessionID":"s"}})" "\n");
    testing::Process opencode({"/bin/sh", script.string()},
                              env({"FAKE_OPENCODE_VERSION=" + version, "FAKE_OPENCODE_STAY=1",
                                   "FAKE_OPENCODE_EVENTS=" + (home.root() / "events").string(), "CORVANEL_TERM=ab12",
                                   "CORVANEL_HOME=" + paths.home.string()}),
                              home.root() / "out", home.root() / "err");
    EXPECT_EQ(statuses_after(before + 1), std::vector<AgentState>{AgentState::working});
    // The server must already be sleeping on its idle limit: time advanced earlier would not count
    // towards a sleep that begins later, and the connection would stay open.
    ASSERT_TRUE(testing::wait_until([&] { return clock.sleepers() == 1; }));
    clock.advance(kHookIdleLimit);
    EXPECT_TRUE(testing::wait_until([&] { return ended.load() == ended_before + 1; }, std::chrono::seconds(10)))
        << "the plug-in ends its side once the daemon ended its own";
    // The new events have to be in the file before the signal tells the fake to go on with them.
    testing::write_file(home.root() / "events",
                        one ? R"({"type":"session.idle","properties":{"sessionID":"s"}})" "\n"
                            : R"({"id":"2","type":"session.execution.succeeded","data":{"sessionID":"s"}})" "\n");
    opencode.signal(SIGUSR1);
    // One more line than before. The statuses were not cleared in between, so the first turn's
    // working is still in front, and done shows that the event came through on a new connection.
    EXPECT_EQ(statuses_after(before + 2), (std::vector<AgentState>{AgentState::working, AgentState::done}))
        << read_file(home.root() / "err");
    // The next version starts with an empty list; taken stays as it is, since its value is read
    // again at the top of the loop.
    std::lock_guard lock(mutex);
    statuses.clear();
  }
}

}  // namespace
}  // namespace corvanel::daemon
