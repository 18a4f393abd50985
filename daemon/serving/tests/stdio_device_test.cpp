// A real device against the real daemon: `corvaneld run` on a temporary
// home, `corvaneld stdio` as the way in, and a device on this project's own
// session layer that reads the greeting, runs the handshake, opens a
// control stream and sends requests whole, in pieces and over the limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/process.hpp"
#include "core/hex.hpp"
#include "tests/support/daemon_process.hpp"
#include "daemon/records/terms.hpp"
#include "daemon/serving/control.hpp"
#include "daemon/serving/tests/device_fixture.hpp"
#include "daemon/serving/tests/stdio_device.hpp"
#include "net/asio_byte_stream.hpp"
#include "net/tests/run_async.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using testing::DaemonHome;
using testing::DeviceStream;
using testing::file_contains;
using testing::open_stream;
using testing::connect_through_stdio;
using testing::StdioDevice;
using testing::talk_through_stdio;
using testing::talk_through_stdio_bridge;
using testing::Answered;
using testing::eventually_here;
using testing::send_and_answer;

// Each read takes exactly one message, so the reads must match what the daemon sends, in order.
// The first local request is followed by two messages, its answer and the local event; the second
// by its answer alone, since the next read must already be the hello with re 3. An extra event
// anywhere would shift every later check.
TEST(StdioDevice, GreetsShakesHandsAndServesTheControlStream) {
  DaemonHome home;
  talk_through_stdio(home, [&](net::Session& device) -> asio::awaitable<void> {
    DeviceStream control = co_await open_stream(device, R"({"kind":"control"})");

    co_await control.send(R"({"id":1,"op":"local"})");
    json::value answer = co_await control.next_json();
    EXPECT_EQ(answer.at("re"), 1);
    EXPECT_EQ(answer.at("ok"), true);
    EXPECT_EQ(answer.at("data").at("awake"), "off");
    // The status follows as an event to this computer's own client.
    EXPECT_EQ((co_await control.next_json()).at("ev"), "local");

    // The same request in pieces, carrying 30 000 bytes it does not need.
    std::string padded = R"({"id":2,"op":"local","text":")" + std::string(30000, 'p') + R"("})";
    // The request is far below kMaxRequest, so being split and padded must not change its outcome:
    // one answer with re 2.
    co_await control.send_in_pieces(padded);
    EXPECT_EQ((co_await control.next_json()).at("re"), 2);

    // The dispatcher answers the rest: the hello, and unknown operations.
    co_await control.send(R"({"id":3,"op":"hello"})");
    json::value hello = co_await control.next_json();
    EXPECT_EQ(hello.at("re"), 3);
    EXPECT_EQ(hello.at("data").at("proto"), 1);
    EXPECT_EQ(hello.at("data").at("agents"), json::array{"shell"});
    // The host name is expected without the mDNS suffix, so a machine called box.local should show
    // as box.
    EXPECT_FALSE(std::string(hello.at("data").at("host").as_string()).ends_with(".local"));
    co_await control.send(R"({"id":5,"op":"Hello"})");
    // The serialized text is compared, not the value, so this also fixes the member order: error,
    // ok, re. The capital H makes the operation unknown, and an unknown operation gets an ordinary
    // answer that leaves the stream usable for the next request.
    EXPECT_EQ(json::serialize(co_await control.next_json()), R"({"error":"unknown op","ok":false,"re":5})");

    // The text alone is kMaxRequest bytes, so the JSON around it is what takes the request over
    // the limit. No answer with re 4 is expected: the stream is reset with a reason, and control
    // can't be used after this.
    std::string huge = R"({"id":4,"op":"local","text":")" + std::string(kMaxRequest, 'h') + R"("})";
    co_await control.send_in_pieces(huge);
    EXPECT_EQ(co_await control.reset_reason(), "control request exceeds 4 MiB");

    // The connection itself goes on.
    DeviceStream again = co_await open_stream(device, R"({"kind":"control"})");
    // Only the one stream was reset, so a second control stream on the same session must still be
    // served. Id 5 was already used on the first stream and is free to be used again here.
    co_await again.send(R"({"id":5,"op":"local"})");
    EXPECT_EQ((co_await again.next_json()).at("re"), 5);
  });
  // talk_through_stdio has waited for the daemon to exit by now, so the log is complete when it is
  // read.
  EXPECT_EQ(testing::read_file(home.output("daemon.err")).find("local connection failed"), std::string::npos);
}

// The descriptor names a process holds ("pipe:[inode]", "/dev/null", ...).
std::vector<std::string> open_files(pid_t pid) {
  std::vector<std::string> names;
  // With an error code given, a /proc directory that can't be opened, as when the process has
  // gone, yields an empty list instead of an exception.
  std::error_code code;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", code)) {
    auto target = std::filesystem::read_symlink(entry.path(), code);
    // A descriptor may be closed between the listing and the reading of its link; such an entry is
    // left out.
    if (!code) names.push_back(target.string());
  }
  return names;
}

// The whole name must match, inode included. False also comes back for a process that no longer
// exists, so a check that a living process lacks a descriptor has to run while it is alive.
bool holds(pid_t pid, const std::string& name) {
  auto names = open_files(pid);
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Pipes as standard input and output (as ssh gives them): the daemon reads
// and writes them itself, the bridge keeps no copy and only waits, and its
// end ends the connection.
TEST(StdioDevice, TheBridgeHandsItsPipesToTheDaemonAndItsEndEndsTheConnection) {
  DaemonHome home;
  talk_through_stdio_bridge(home, [&](StdioDevice& connected, pid_t daemon) -> asio::awaitable<void> {
    base::SystemClock clock;
    DeviceStream control = co_await open_stream(*connected.session, R"({"kind":"control"})");
    co_await control.send(R"({"id":1,"op":"local"})");
    // An answered request shows that the daemon is already serving this connection before its
    // descriptors are looked at.
    EXPECT_EQ((co_await control.next_json()).at("re"), 1);

    // Both ends of a pipe share one inode, so the name taken with fstat from the test's own end,
    // such as pipe:[4711], is also what /proc shows for the process at the other end.
    EXPECT_TRUE(holds(daemon, connected.input_pipe)) << connected.input_pipe;
    EXPECT_TRUE(holds(daemon, connected.output_pipe)) << connected.output_pipe;
    pid_t bridge = connected.child->pid();
    // These two run before the kill below: a dead bridge would hold no pipes either, and the
    // checks would prove nothing.
    EXPECT_FALSE(holds(bridge, connected.input_pipe));
    EXPECT_FALSE(holds(bridge, connected.output_pipe));

    // The bridge killed (as a hang-up does): the daemon ends the session,
    // whose stream then ends here.
    connected.child->kill();
    // (Events before the end are read past.)
    auto ended = co_await base::timeout(clock, std::chrono::seconds(20), control.reset_reason());
    // The 20 second limit turns a session that never ends into a failed check instead of a hung
    // test.
    EXPECT_TRUE(ended.has_value()) << "the connection outlived its bridge";
    // The stream can end here slightly before the daemon closes its descriptor, so this is polled
    // and not checked once.
    EXPECT_TRUE(co_await eventually_here([&] { return !holds(daemon, connected.input_pipe); }));
  });
}

// Keeps the order of the rows. Anything that is not an array, such as a null from a missing event,
// gives no ids, so a comparison with an expected id fails instead of throwing.
std::vector<std::string> ids_of(const json::value& rows) {
  std::vector<std::string> ids;
  if (!rows.is_array()) return ids;
  for (const auto& row : rows.as_array()) ids.emplace_back(row.at("id").as_string());
  return ids;
}

// send_and_answer stops at the first message with re, so a terms event that came after its answer
// would leave terms null here and be picked up by the next call. That is why each change checks
// both that the event is there and what it contains: the new id, the new name, then an empty list.
TEST(StdioDevice, ChangesToTheTerminalListReachTheDeviceBeforeTheirAnswers) {
  DaemonHome home;
  std::filesystem::create_directories(home.file("tree") / "b");
  std::filesystem::create_directories(home.file("tree") / ".a");
  std::filesystem::create_directories(home.file("tree") / "A");
  talk_through_stdio(home, [&](net::Session& device) -> asio::awaitable<void> {
    DeviceStream control = co_await open_stream(device, R"({"kind":"control"})");

    // Listing is what asks for the events.
    json::object listed_request = {{"op", "list"}};
    Answered listed = co_await send_and_answer(control, 1, listed_request);
    EXPECT_EQ(listed.answer.at("ok"), true);
    EXPECT_EQ(listed.answer.at("data"), json::array());

    // No agent is named, and the answer must then say shell.
    json::object create = {{"op", "create"}, {"cwd", home.home().string()}, {"cols", 80}, {"rows", 24}};
    Answered created = co_await send_and_answer(control, 2, create);
    EXPECT_EQ(created.answer.at("ok"), true) << created.answer;
    std::string id(created.answer.at("data").at("id").as_string());
    EXPECT_EQ(created.answer.at("data").at("agent"), "shell");
    EXPECT_FALSE(created.terms.is_null()) << "no terms event before the create answer";
    // Looking up a member of a null value throws, so the body ends here once the failure is
    // recorded.
    if (created.terms.is_null()) co_return;
    EXPECT_EQ(ids_of(created.terms.at("terms")), std::vector<std::string>{id});

    json::object shown_request = {{"op", "list"}};
    Answered shown = co_await send_and_answer(control, 3, shown_request);
    EXPECT_EQ(ids_of(shown.answer.at("data")), std::vector<std::string>{id});
    EXPECT_EQ(shown.answer.at("data").at(0).at("cwd"), json::value(home.home().string()));

    json::object renamed_request = {{"op", "rename"}, {"term", id}, {"name", "build box"}};
    Answered renamed = co_await send_and_answer(control, 4, renamed_request);
    // Boost.JSON compares objects without regard to member order, so only the members and their
    // values count; an extra member in the answer would still fail.
    EXPECT_EQ(renamed.answer, json::parse(R"({"re":4,"ok":true,"data":null})"));
    EXPECT_FALSE(renamed.terms.is_null()) << "no terms event before the rename answer";
    if (renamed.terms.is_null()) co_return;
    EXPECT_EQ(renamed.terms.at("terms").at(0).at("name"), "build box");

    json::object killed_request = {{"op", "kill"}, {"term", id}};
    Answered killed = co_await send_and_answer(control, 5, killed_request);
    EXPECT_EQ(killed.answer, json::parse(R"({"re":5,"ok":true,"data":null})"));
    EXPECT_FALSE(killed.terms.is_null()) << "no terms event before the kill answer";
    if (killed.terms.is_null()) co_return;
    EXPECT_EQ(killed.terms.at("terms"), json::array());
    // The = makes tmux match the session name exactly and not as a prefix. A non-zero exit means
    // the session itself is gone, not just its row in the list.
    EXPECT_NE(home.tmux({"has-session", "-t", "=p-" + id}), 0);

    json::object gone_request = {{"op", "list"}};
    Answered gone = co_await send_and_answer(control, 6, gone_request);
    EXPECT_EQ(gone.answer.at("data"), json::array());

    json::object dirs_request = {{"op", "dirs"}, {"cwd", home.file("tree").string()}};
    Answered dirs = co_await send_and_answer(control, 7, dirs_request);
    EXPECT_EQ(dirs.answer.at("ok"), true) << dirs.answer;
    // Names with a leading dot come last, and the others are sorted. Plain byte order would put .a
    // first, because the dot sorts before the letters.
    EXPECT_EQ(dirs.answer.at("data").at("dirs"), json::parse(R"(["A","b",".a"])"));
    // The answer carries the resolved path, so the expected one is resolved too; the two would
    // differ where the temporary home lies behind a symbolic link.
    EXPECT_EQ(dirs.answer.at("data").at("path"), json::value(std::filesystem::canonical(home.file("tree")).string()));
    std::string nothere = home.file("nothere").string();
    json::object missing_request = {{"op", "dirs"}, {"cwd", nothere}};
    Answered missing = co_await send_and_answer(control, 8, missing_request);
    EXPECT_EQ(missing.answer.at("error"), json::value("not a directory: " + nothere));
  });
}

// An opencode terminal end to end: the daemon's start script starts the
// fake opencode, which loads the daemon's plug-in; its lines reach
// corvaneld.sock, and the terminal's status shows in the list.
TEST(StdioDevice, AnOpencodeTerminalsPluginSetsItsStatus) {
  DaemonHome home;
  std::filesystem::path bin = home.file("bin");
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(FAKE_OPENCODE, bin / "opencode");
  // The adjacent literals join into two lines with one event each. The busy event comes first and
  // the question second, so the status has to settle on blocked, with the question as its message
  // and the two labels as its options.
  testing::write_file(home.file("events"),
                      R"({"type":"session.status","properties":{"sessionID":"s1","status":{"type":"busy"}}})" "\n"
                      R"({"type":"question.asked","properties":{"id":"q1","sessionID":"s1","questions":[)"
                      R"({"question":"Which file?","options":[{"label":"a.txt"},{"label":"b.txt"}]}]}})" "\n");
  // The old PATH is kept behind the new directory so that other tools are still found. The test
  // for null is needed because a std::string can't be built from a null pointer.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  const std::vector<std::string> env = {"PATH=" + bin.string() + ":" + path,
                                        "SHELL=" + std::string(PLAIN_LOGIN_SHELL), "FAKE_OPENCODE_VERSION=1.19.5",
                                        "FAKE_OPENCODE_STAY=1", "FAKE_OPENCODE_EVENTS=" + home.file("events").string()};
  talk_through_stdio(home, [&](net::Session& device) -> asio::awaitable<void> {
    DeviceStream control = co_await open_stream(device, R"({"kind":"control"})");
    json::object create = {{"op", "create"}, {"cwd", home.home().string()}, {"agent", "opencode"},
                           {"cols", 80}, {"rows", 24}};
    Answered created = co_await send_and_answer(control, 1, create);
    EXPECT_EQ(created.answer.at("ok"), true) << created.answer;
    // The code below reads the id from data, which a refused create need not carry.
    if (created.answer.at("ok") != true) co_return;
    std::string id(created.answer.at("data").at("id").as_string());

    // Each change of the status is announced: list again after each event.
    json::value status;
    // Request ids run from 2 to 101, after the 1 used by create. Events that arrive before a list
    // answer are read inside send_and_answer, so the next_json at the end of a round waits for
    // something that comes after that answer.
    for (int round = 0; round < 100; ++round) {
      json::object list = {{"op", "list"}};
      Answered listed = co_await send_and_answer(control, 2 + round, list);
      status = listed.answer.at("data").at(0).at("status");
      // Leaving before next_json matters: once the status is blocked, there may be no further
      // event to wait for.
      if (status.at("state") == "blocked") break;
      co_await control.next_json();
    }
    EXPECT_EQ(status.at("state"), "blocked") << status;
    EXPECT_EQ(status.at("msg"), "Which file?") << status;
    EXPECT_EQ(status.at("options"), json::parse(R"(["a.txt","b.txt"])")) << status;
  }, env);
  // The daemon has exited by now, so the start script is expected to outlast it.
  EXPECT_TRUE(std::filesystem::exists(home.file("start-opencode")));
}

// The real opencode 1.19.5 from npm, which runs without a network: the
// daemon's plug-in loads in it, and a turn that cannot reach its provider
// shows as working with the retry.
TEST(StdioDevice, TheRealOpencodeLoadsThePlugin) {
  std::string real = REAL_AGENTS "/opencode";
  // A missing binary fails the test at once, before a home is made or a daemon started; it is not
  // skipped.
  ASSERT_TRUE(std::filesystem::exists(real)) << real << " is missing: scripts/install-deps installs it";
  DaemonHome home;
  std::filesystem::path bin = home.file("bin");
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(real, bin / "opencode");
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  const std::vector<std::string> env = {"PATH=" + bin.string() + ":" + path,
                                        "SHELL=" + std::string(PLAIN_LOGIN_SHELL)};
  talk_through_stdio(home, [&](net::Session& device) -> asio::awaitable<void> {
    DeviceStream control = co_await open_stream(device, R"({"kind":"control"})");
    json::object create = {{"op", "create"}, {"cwd", home.home().string()}, {"agent", "opencode"},
                           {"cols", 100}, {"rows", 30}};
    Answered created = co_await send_and_answer(control, 1, create);
    EXPECT_EQ(created.answer.at("ok"), true) << created.answer;
    if (created.answer.at("ok") != true) co_return;
    std::string pane = "p-" + std::string(created.answer.at("data").at("id").as_string());

    // Type once its input box is drawn.
    std::filesystem::path shown = home.file("screen.txt");
    asio::steady_timer pause(co_await asio::this_coro::executor);
    // Up to 600 rounds with a pause of 100 ms, so at least a minute in all before the check below
    // reports the last screen that was saved.
    for (int round = 0; round < 600 && testing::read_file(shown).find("Ask anything") == std::string::npos; ++round) {
      pause.expires_after(std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::use_awaitable);
      // The screen reaches the test in two steps, from the pane into a named tmux buffer and from
      // there into a file. Using the same buffer and file again means each round sees only the
      // latest screen.
      home.tmux({"capture-pane", "-t", pane, "-b", "screen"});
      home.tmux({"save-buffer", "-b", "screen", shown.string()});
    }
    EXPECT_NE(testing::read_file(shown).find("Ask anything"), std::string::npos) << testing::read_file(shown);
    // With -l the text is typed as it stands and not looked up as key names. Enter needs a call of
    // its own without -l, or its five letters would be typed instead of the key being pressed.
    home.tmux({"send-keys", "-t", pane, "-l", "hello there"});
    home.tmux({"send-keys", "-t", pane, "Enter"});

    json::value status;
    for (int round = 0; round < 100; ++round) {
      json::object list = {{"op", "list"}};
      Answered listed = co_await send_and_answer(control, 2 + round, list);
      status = listed.answer.at("data").at(0).at("status");
      // Any state other than idle ends the loop, but only working passes the check after it, so a
      // turn that went straight to another state fails at once and shows its status.
      if (status.at("state") != "idle") break;
      co_await control.next_json();
    }
    EXPECT_EQ(status.at("state"), "working") << status;
  }, env);
}

TEST(StdioDevice, AShellKeepsNoQueueAndTakesNoSay) {
  DaemonHome home;
  // The say below carries a shell command that appends to this file, so the file would exist if
  // the line had ever been typed and run.
  std::filesystem::path said = home.file("said.txt");
  talk_through_stdio(home, [&](net::Session& device) -> asio::awaitable<void> {
    DeviceStream control = co_await open_stream(device, R"({"kind":"control"})");
    json::object create = {{"op", "create"}, {"cwd", home.home().string()}, {"cols", 80}, {"rows", 24}};
    Answered created = co_await send_and_answer(control, 1, create);
    EXPECT_EQ(created.answer.at("ok"), true) << created.answer;
    if (created.answer.at("ok") != true) co_return;
    std::string id(created.answer.at("data").at("id").as_string());

    json::object add = {{"op", "queue"}, {"term", id}, {"action", "add"}, {"once", "m1"}, {"text", "hello"}};
    Answered refused = co_await send_and_answer(control, 2, add);
    // Adding to a shell's queue is refused, while listing it still works and gives no items. Only
    // an unknown terminal is reported as closed.
    EXPECT_EQ(refused.answer, json::parse(R"({"re":2,"ok":false,"error":"the queue belongs to another conversation"})"));
    json::object list = {{"op", "queue"}, {"term", id}, {"action", "list"}};
    Answered listed = co_await send_and_answer(control, 3, list);
    EXPECT_EQ(listed.answer.at("data").at("items"), json::array());
    json::object closed = {{"op", "queue"}, {"term", "nothere1"}, {"action", "list"}};
    Answered gone = co_await send_and_answer(control, 4, closed);
    EXPECT_EQ(gone.answer.at("error"), "the terminal was closed");

    // No agent reads a shell's input: nothing is typed, and the id stays free.
    std::string line = "echo said >> " + said.string();
    json::object say = {{"op", "say"}, {"term", id}, {"text", line}, {"once", "s1"}};
    // Both requests carry the same once value and must get the same answer. Had the refusal used
    // up s1, the second would be treated as a repeat, as m1 is in the queue test below.
    for (int id_number : {5, 6}) {
      Answered answered = co_await send_and_answer(control, id_number, say);
      EXPECT_EQ(answered.answer.at("data"), json::parse(R"({"sent":false,"why":"no-agent"})")) << answered.answer;
    }
  });
  EXPECT_FALSE(std::filesystem::exists(said));
}

// A terminal the daemon finds at start as Claude Code, whose pane runs the
// screen-agent stand-in that keeps each message it takes in `got`.
std::string stand_in_agent_terminal(const DaemonHome& home, const std::filesystem::path& got) {
  std::filesystem::create_directories(home.home());
  // The same id goes into the state file and, with p- in front, into the tmux session name; that
  // is how the stored row and the running pane belong together.
  std::string id = "0c41a9e2";
  records::Term term{.id = id, .name = "agent", .cwd = home.home().string(), .agent = "claude", .created_at = 1};
  testing::write_file(home.file("state.json"), records::write_state({records::StoredTerm{term, std::nullopt}}));
  // Both the state file and this session must exist before the daemon starts, so callers run this
  // before talk_through_stdio. The variable is passed through env in the pane's own command,
  // because a running tmux server does not hand a new pane the environment of whoever asks for it.
  EXPECT_EQ(home.tmux({"new-session", "-d", "-s", "p-" + id, "-x", "80", "-y", "24", "env",
                       "SCREEN_LOG=" + got.string(), "python3", SCREEN_AGENT}),
            0);
  return id;
}

// Follows one once value through its life: m1 is queued, typed and cleared from the queue, then
// offered again through queue and through say. The steps depend on this order, since the repeats
// mean something only after the first delivery.
TEST(StdioDevice, AQueuedMessageIsTypedOnceAndItsIdStaysTaken) {
  DaemonHome home;
  std::filesystem::path got = home.file("got.txt");
  std::string id = stand_in_agent_terminal(home, got);
  talk_through_stdio(home, [&](net::Session& device) -> asio::awaitable<void> {
    DeviceStream control = co_await open_stream(device, R"({"kind":"control"})");
    json::object add = {{"op", "queue"}, {"term", id}, {"action", "add"}, {"once", "m1"}, {"text", "run the tests"}};
    Answered added = co_await send_and_answer(control, 1, add);
    EXPECT_EQ(added.answer.at("ok"), true) << added.answer;
    // The background tick types it once the agent is free, which it is.
    std::function<bool()> typed = [&] { return testing::read_file(got) == "\"run the tests\"\n"; };
    // The whole file is compared, so a second copy of the message would not match.
    EXPECT_TRUE(co_await eventually_here(typed)) << testing::read_file(got);
    json::object list = {{"op", "queue"}, {"term", id}, {"action", "list"}};
    bool emptied = false;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    // The text can reach the agent before its item leaves the queue, so the queue is polled as
    // well, for about 30 seconds. Id 2 can serve every round because each answer is read before
    // the next request goes out.
    for (int tries = 0; tries < 1500 && !emptied; ++tries) {
      Answered listed = co_await send_and_answer(control, 2, list);
      emptied = listed.answer.at("data").at("items").as_array().empty();
      pause.expires_after(std::chrono::milliseconds(20));
      co_await pause.async_wait(asio::use_awaitable);
    }
    EXPECT_TRUE(emptied);
    Answered again = co_await send_and_answer(control, 3, add);
    EXPECT_EQ(again.answer.at("data").at("items"), json::array()) << "the receipt keeps it from being queued again";
    json::object say = {{"op", "say"}, {"term", id}, {"text", "run the tests"}, {"once", "m1"}};
    Answered said = co_await send_and_answer(control, 4, say);
    // The id was taken through the queue, yet say honours it too: the text is not typed again, and
    // the answer is unsure instead of a claim that it was sent.
    EXPECT_EQ(said.answer.at("data"), json::parse(R"({"sent":false,"why":"unsure"})"));

    // The pane goes behind the daemon's back: nothing is typed, and the
    // retry finds it closed too.
    EXPECT_EQ(home.tmux({"kill-session", "-t", "=p-" + id}), 0);
    json::object lost = {{"op", "say"}, {"term", id}, {"text", "lost"}, {"once", "s2"}};
    // The second request repeats s2 and must get the same error, not unsure, so a message that
    // failed on a closed terminal does not take its id.
    for (int request : {5, 6}) {
      Answered answered = co_await send_and_answer(control, request, lost);
      EXPECT_EQ(answered.answer.at("error"), "the terminal was closed") << answered.answer;
    }
  });
  // Read again after the daemon has stopped: neither the repeats of m1 nor the lost message may
  // have added a line since the first check.
  EXPECT_EQ(testing::read_file(got), "\"run the tests\"\n");
}

}  // namespace
}  // namespace corvanel::daemon
