// The hook socket against real clients on a Unix socket: lines split and
// joined across writes, the 1 MiB limit, the first line's time limit, the
// idle limit and the cap on connections, and which lines reach the intake.
#include "daemon/agents/hook_socket.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <boost/json.hpp>
#include <condition_variable>
#include <mutex>

#include "daemon/host/tests/listener_fixture.hpp"

namespace corvanel::daemon {
namespace {

using namespace std::chrono_literals;
using testing::connect_client;
using testing::TempHome;

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
// connection into an error instead of a SIGPIPE that would end the test program. The error is
// dropped quietly because some tests expect the daemon to close while they still send.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Whether the daemon closed its end within the time (reads until end of file).
bool closed_by_daemon(int fd, std::chrono::milliseconds within) {
  auto end = std::chrono::steady_clock::now() + within;
  char buffer[64];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // The first readable event decides: read gives 0 at end of file and -1 on an error, and both
    // count as closed. The wait runs on real time, not on the fixture's manual clock.
    if (::poll(&p, 1, 10) == 1) return ::read(fd, buffer, sizeof buffer) <= 0;
  }
  return false;
}

// The words are pasted in without JSON escaping, so callers must pass text free of quotes and
// backslashes.
std::string hook_line(std::string_view term, std::string_view agent = "claude") {
  return R"({"agent":")" + std::string(agent) + R"(","term":")" + std::string(term) + R"(","event":{}})" "\n";
}

// Runs the listener on a thread of its own while the test plays the client. The two threads share
// the taken messages under the mutex, and time limits pass only when a test advances the manual
// clock.
class HookSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ensure_home_folders(home.paths()).ok());
    // Runs on the io thread for each accepted message, so it must lock before it appends and then
    // wake a test waiting in terms().
    TakeAgentEvent take = [this](records::HookMsg message) -> boost::asio::awaitable<void> {
      std::lock_guard lock(mutex);
      taken.push_back(std::move(message));
      arrived.notify_all();
      co_return;
    };
    auto listener = start_local_listener(io.get_executor(), socket_path(), hook_connection_server(take, clock), clock,
                                         kHookConnectionLimit);
    ASSERT_TRUE(listener.ok()) << listener.error().message;
    task = std::move(*listener);
    thread = std::thread([this] { io.run(); });
  }

  // The thread must be joined before the members it uses are destroyed. Letting go of the task and
  // the work guard comes first, and stop() makes run() return even if handlers are still pending.
  void TearDown() override {
    task = base::Task();
    work.reset();
    io.stop();
    thread.join();
  }

  std::filesystem::path socket_path() const { return home.file("corvaneld.sock"); }

  // The terms of the first `count` messages taken, once that many arrived.
  std::vector<std::string> terms(std::size_t count) {
    std::unique_lock lock(mutex);
    // After 10 s without enough messages this goes on with what there is, so a lost message fails
    // the caller's comparison instead of hanging the run. The result holds all messages taken so
    // far, not just the first `count`, so an unexpected extra one can show up too.
    arrived.wait_for(lock, 10s, [&] { return taken.size() >= count; });
    std::vector<std::string> out;
    for (const auto& message : taken) out.push_back(message.term);
    return out;
  }

  // Sends the bytes on a new connection, closes it, and waits for `count` messages.
  std::vector<std::string> send_and_close(std::string_view bytes, std::size_t count) {
    // Only the sending side is shut down at first: that gives the daemon its end of file, while
    // the socket itself stays open until the messages have arrived.
    int fd = connect_client(socket_path());
    send_all(fd, bytes);
    ::shutdown(fd, SHUT_WR);
    auto out = terms(count);
    ::close(fd);
    return out;
  }

  TempHome home;
  boost::asio::io_context io;
  // Keeps run() from returning while the io context has nothing to do.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  base::ManualClock clock;
  base::Task task;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<records::HookMsg> taken;
};

TEST_F(HookSocket, TwoMessagesInOneWriteAreTakenInOrder) {
  EXPECT_EQ(send_and_close(hook_line("first") + hook_line("second"), 2), (std::vector<std::string>{"first", "second"}));
}

TEST_F(HookSocket, ALastLineWithoutLineFeedCounts) {
  std::string line = hook_line("last");
  // Without its line feed the line is ended by the end of file alone.
  line.pop_back();
  EXPECT_EQ(send_and_close(line, 1), std::vector<std::string>{"last"});
}

TEST_F(HookSocket, ALineSplitAcrossWritesIsJoined) {
  int fd = connect_client(socket_path());
  std::string line = hook_line("split");
  send_all(fd, line.substr(0, 10));
  // Gives the daemon time to read the first 10 bytes on their own, so that the join is really
  // exercised.
  std::this_thread::sleep_for(20ms);
  send_all(fd, line.substr(10));
  EXPECT_EQ(terms(1), std::vector<std::string>{"split"});
  ::close(fd);
}

TEST_F(HookSocket, LinesUpToOneMebibyteAreTaken) {
  // {"agent":"claude","term":"x","event":"<padding>"}\n, exactly 1 MiB.
  std::string head = R"({"agent":"claude","term":"big","event":")";
  std::string tail = "\"}\n";
  // The padding is what remains after head and tail, line feed included, so the limit counts the
  // line feed. The line sent after it shows that the connection goes on.
  std::string whole = head + std::string(kMaxHookLine - head.size() - tail.size(), 'p') + tail;
  ASSERT_EQ(whole.size(), kMaxHookLine);
  EXPECT_EQ(send_and_close(whole + hook_line("after"), 2), (std::vector<std::string>{"big", "after"}));
}

TEST_F(HookSocket, ALongerLineClosesTheConnection) {
  std::string head = R"({"agent":"claude","term":"big","event":")";
  std::string tail = "\"}\n";
  // One byte more than the longest line taken.
  std::string over = head + std::string(kMaxHookLine + 1 - head.size() - tail.size(), 'p') + tail;
  int fd = connect_client(socket_path());
  send_all(fd, hook_line("before") + over + hook_line("after"));
  EXPECT_TRUE(closed_by_daemon(fd, 10s));
  ::close(fd);
  // The list still holds what the first connection sent: "before" was taken, and "after", which
  // followed the long line, was not.
  EXPECT_EQ(send_and_close(hook_line("next connection"), 2), (std::vector<std::string>{"before", "next connection"}));
}

// Every line under test is followed by a marker, so a refused line shows as a lone marker and also
// proves that the connection outlived it. The event member must be present but may be any JSON,
// even null. A term that is not a string, a repeated key or text after the object refuses the
// line, while extra members, another order and the array form are accepted.
TEST_F(HookSocket, OnlyHookMessagesReachTheIntake) {
  struct Case {
    std::string line;
    bool taken;
  };
  const Case cases[] = {
      {"not json\n", false},
      {R"({"agent":"claude","term":"t"})" "\n", false},
      {R"({"agent":"claude","term":7,"event":{}})" "\n", false},
      {R"({"agent":"claude","term":"t","term":"u","event":{}})" "\n", false},
      {R"({"agent":"claude","term":"t","event":{}} x)" "\n", false},
      {R"({"agent":"claude","term":"t","event":null})" "\n", true},
      {R"({"event":1,"term":"t","agent":"opencode","extra":[1,2]})" "\n", true},
      {R"(["claude-context","t",{"a":1}])" "\n", true},
      {R"(  {"agent":"any name","term":"t","event":"e"} )" "\r\n", true},
  };
  std::string all;
  std::size_t expected = 0;
  for (const auto& c : cases) {
    all += c.line + hook_line("marker");
    // Five refused lines give one message each and four accepted ones two, so 13 are awaited.
    expected += c.taken ? 2 : 1;
  }
  auto got = send_and_close(all, expected);
  ASSERT_EQ(got.size(), expected);
  std::size_t at = 0;
  for (const auto& c : cases) {
    if (c.taken) {
      EXPECT_EQ(got[at++], "t") << c.line;
    }
    EXPECT_EQ(got[at++], "marker") << c.line;
  }
  std::lock_guard lock(mutex);
  // Messages 0 to 4 are the markers of the refused lines. From there accepted lines and markers
  // alternate, which puts the null event at 5 and the array form at 9.
  EXPECT_EQ(taken[5].event, boost::json::value(nullptr));
  EXPECT_EQ(taken[9].agent, "claude-context");
}

TEST_F(HookSocket, ASilentConnectionIsClosedAfterFiveSeconds) {
  int fd = connect_client(socket_path());
  // The clock may only move once the daemon sleeps on it; an advance made earlier would not count
  // towards the limit. The other timed tests wait for the same reason.
  ASSERT_TRUE(testing::wait_until([&] { return clock.sleepers() == 1; }));
  clock.advance(4900ms);
  EXPECT_FALSE(closed_by_daemon(fd, 50ms));
  clock.advance(100ms);
  EXPECT_TRUE(closed_by_daemon(fd, 10s));
  ::close(fd);
}

// A connection quiet after its lines is kept up to the idle limit, then the
// daemon ends its side; a line the client sent before it saw that end is
// still taken, and a client that never ends its side is closed after the
// rest limit.
TEST_F(HookSocket, AQuietConnectionIsLetGoWithoutLosingALineSentJustThen) {
  int fd = connect_client(socket_path());
  send_all(fd, hook_line("first"));
  ASSERT_EQ(terms(1).size(), 1u);
  ASSERT_TRUE(testing::wait_until([&] { return clock.sleepers() == 1; }));
  clock.advance(kHookIdleLimit - 1s);
  EXPECT_FALSE(closed_by_daemon(fd, 50ms));
  send_all(fd, hook_line("a while later"));
  EXPECT_EQ(terms(2), (std::vector<std::string>{"first", "a while later"}));
  ASSERT_TRUE(testing::wait_until([&] { return clock.sleepers() == 1; }));
  // Nearly two idle limits have now passed since the first line but less than one since the
  // second, so the connection stays open only if the second line restarted the limit.
  clock.advance(kHookIdleLimit - 1s);
  EXPECT_FALSE(closed_by_daemon(fd, 50ms)) << "each line starts the limit again";
  clock.advance(1s);
  EXPECT_TRUE(closed_by_daemon(fd, 10s));
  // The end of file seen above covers one direction only, so the daemon can still read this line.
  send_all(fd, hook_line("just then"));
  EXPECT_EQ(terms(3), (std::vector<std::string>{"first", "a while later", "just then"}));
  ASSERT_TRUE(testing::wait_until([&] { return clock.sleepers() == 1; }));
  clock.advance(kHookLineRestLimit);
  // Sending is repeated because the daemon closes on its own thread, a little after the clock
  // moves. The stray bytes form no complete line.
  EXPECT_TRUE(testing::wait_until([&] { return ::send(fd, "x", 1, MSG_NOSIGNAL) < 0; }));
  ::close(fd);
}

// At the cap the connection quiet longest gives way to a new one; a line
// makes a connection the newest again.
TEST_F(HookSocket, AtTheCapTheConnectionQuietLongestGivesWay) {
  std::vector<int> clients;
  for (std::size_t i = 0; i < kHookConnectionLimit; ++i) {
    clients.push_back(connect_client(socket_path()));
    send_all(clients.back(), hook_line("c" + std::to_string(i)));
    // Waiting for each line before the next client connects fixes the order in which the
    // connections were last active.
    ASSERT_EQ(terms(i + 1).size(), i + 1);
  }
  // The order from quietest to newest is now c1, c2 and so on up to c0, so one connection above
  // the cap must push out c1 and leave c0 and c2.
  send_all(clients[0], hook_line("c0 again"));
  ASSERT_EQ(terms(kHookConnectionLimit + 1).size(), kHookConnectionLimit + 1);
  int newest = connect_client(socket_path());
  EXPECT_TRUE(closed_by_daemon(clients[1], 10s));
  EXPECT_FALSE(closed_by_daemon(clients[0], 50ms));
  EXPECT_FALSE(closed_by_daemon(clients[2], 50ms));
  send_all(newest, hook_line("newest"));
  EXPECT_EQ(terms(kHookConnectionLimit + 2).back(), "newest");
  for (int fd : clients) ::close(fd);
  ::close(newest);
}

TEST_F(HookSocket, ALineLeftUnfinishedIsDroppedWithItsConnection) {
  testing::CapturedStderr err;
  int fd = connect_client(socket_path());
  std::string unfinished = hook_line("never ends");
  // Here the client keeps the connection open, so no end of file completes the line, unlike in
  // ALastLineWithoutLineFeedCounts. When 5 s have passed it is dropped and logged.
  unfinished.pop_back();
  send_all(fd, hook_line("first") + unfinished);
  ASSERT_EQ(terms(1).size(), 1u);
  ASSERT_TRUE(testing::wait_until([&] { return clock.sleepers() == 1; }));
  clock.advance(4900ms);
  EXPECT_FALSE(closed_by_daemon(fd, 50ms));
  clock.advance(100ms);
  EXPECT_TRUE(closed_by_daemon(fd, 10s));
  ::close(fd);
  EXPECT_EQ(terms(1), std::vector<std::string>{"first"});
  EXPECT_TRUE(testing::wait_until([&] { return err.so_far().find("hook socket: dropped a line") != std::string::npos; }));
}

TEST_F(HookSocket, AFirstLineSentByteByByteStillHasFiveSeconds) {
  int fd = connect_client(socket_path());
  std::string line = hook_line("slow");
  // One byte arrives in each of five seconds. The connection is closed all the same, so the limit
  // runs from the start and is not renewed by bytes that finish no line.
  for (int second = 0; second < 5; ++second) {
    ASSERT_TRUE(testing::wait_until([&] { return clock.sleepers() == 1; }));
    send_all(fd, line.substr(static_cast<std::size_t>(second), 1));
    clock.advance(1s);
  }
  EXPECT_TRUE(closed_by_daemon(fd, 10s));
  ::close(fd);
}

TEST_F(HookSocket, ADroppedFirstLineLiftsTheTimeLimit) {
  int fd = connect_client(socket_path());
  send_all(fd, "garbage\n");
  ASSERT_TRUE(testing::wait_until([&] { return clock.sleepers() == 0; }));
  // Far beyond the 5 s allowed for a first line: a complete line lifts that limit even when it is
  // no hook message.
  clock.advance(60s);
  send_all(fd, hook_line("later"));
  EXPECT_EQ(terms(1), std::vector<std::string>{"later"});
  ::close(fd);
}

}  // namespace
}  // namespace corvanel::daemon
