// One computer's watcher against a daemon played in the test over
// in-process sessions: the pauses between tries on a manual clock, reset by
// a stream that delivered a list; one report per change; a window's
// connection used at once and left when it ends.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "desktop/src/monitor/tests/fake_computers.hpp"
#include "desktop/src/monitor/watch_machine.hpp"
#include "net/tests/session_fixture.hpp"

namespace corvanel::desktop {
namespace {

namespace asio = boost::asio;
using device::AttentionTerm;
using Terms = std::vector<AttentionTerm>;
using namespace std::chrono_literals;

constexpr const char* kRequest = R"({"id":1,"op":"list","parts":true})";

std::string row(std::string_view id, std::string_view state) {
  return R"({"id":")" + std::string(id) + R"(","name":"n)" + std::string(id) + R"(","running":true,"status":{"state":")" +
         std::string(state) + R"("}})";
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The daemon's side of one connection: answers the list request with each
// of `messages` in turn, then ends the stream and holds the session until
// the watcher lets it go.
asio::awaitable<void> play_daemon(net::Session computer, std::vector<std::string> messages) {
  {
    auto control = co_await computer.accept_stream();
    if (!control) co_return;
    EXPECT_EQ(text_of(control->payload), R"({"kind":"control"})");
    auto event = co_await control->stream.stream_recv();
    auto* data = event ? std::get_if<net::StreamData>(&*event) : nullptr;
    EXPECT_TRUE(data != nullptr);
    if (data == nullptr) co_return;
    control->stream.ack(data->bytes.size());
    EXPECT_EQ(text_of(data->bytes), kRequest);
    for (const std::string& message : messages) {
      EXPECT_TRUE((co_await control->stream.stream_send(Bytes(message.begin(), message.end()))).ok());
    }
  }
  while (co_await computer.accept_stream()) {
  }
}

enum class Try { fails, refused, lists };

class WatchMachine : public ::testing::Test {
 protected:
  // Makes each own connection as `tries` says, failing once they are used up.
  void script(std::vector<Try> tries) {
    computers->connect = [this, tries](const std::string&) -> asio::awaitable<std::optional<net::Session>> {
      std::size_t attempt = computers->attempts_made().size() - 1;
      Try now = attempt < tries.size() ? tries[attempt] : Try::fails;
      if (now == Try::fails) co_return std::nullopt;
      auto pair = net::testing::connect_sessions(io, session_clock);
      std::vector<std::string> messages;
      if (now == Try::lists) messages.push_back(R"({"re":1,"ok":true,"data":[)" + row("t1", "blocked") + "]}");
      if (now == Try::refused) messages.push_back(R"({"re":1,"ok":false,"error":"no"})");
      daemons.push_back(base::spawn(io.get_executor(), play_daemon(std::move(pair.computer), std::move(messages))));
      co_return std::move(pair.device);
    };
  }

  // Runs what is ready until the watcher sleeps on the manual clock again.
  void until_asleep() {
    auto limit = std::chrono::steady_clock::now() + 20s;
    while (clock.sleepers() == 0 && !watcher.done() && std::chrono::steady_clock::now() < limit) {
      io.restart();
      io.run_for(2ms);
    }
    io.restart();
    io.poll();
  }

  void start(std::optional<OpenConnection> given = std::nullopt) {
    watcher = base::spawn(io.get_executor(),
                          watch_machine(computers, "m1", inbox, 7, std::move(given), clock));
    until_asleep();
  }

  // Seconds between the attempts, once `count` were made.
  std::vector<int> gaps_after(std::size_t count) {
    for (int second = 0; second < 400 && computers->attempts_made().size() < count; ++second) {
      clock.advance(1s);
      until_asleep();
    }
    auto attempts = computers->attempts_made();
    EXPECT_EQ(attempts.size(), count);
    std::vector<int> gaps;
    for (std::size_t i = 1; i < attempts.size(); ++i) {
      gaps.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(attempts[i] - attempts[i - 1]).count()));
    }
    return gaps;
  }

  std::vector<Terms> reports() {
    std::vector<Terms> out;
    while (auto event = events.try_recv()) {
      auto& report = std::get<WatchReport>(*event);
      EXPECT_EQ(report.machine, "m1");
      EXPECT_EQ(report.generation, 7u);
      out.push_back(report.attention);
    }
    return out;
  }

  ~WatchMachine() override {
    watcher = {};
    daemons.clear();
    io.restart();
    io.poll();
  }

  asio::io_context io;
  base::ManualClock clock;
  base::SystemClock session_clock;
  std::shared_ptr<testing::FakeComputers> computers = std::make_shared<testing::FakeComputers>(clock);
  std::pair<base::BoundedSender<MonitorEvent>, base::Receiver<MonitorEvent>> channel =
      base::make_bounded_channel<MonitorEvent>(kReportCapacity);
  base::BoundedSender<MonitorEvent> inbox = channel.first;
  base::Receiver<MonitorEvent> events = std::move(channel.second);
  std::vector<base::Task> daemons;
  base::Task watcher;
};

TEST_F(WatchMachine, PausesGrowFromOneSecondToThirtyAndStartAgainAfterAStreamThatDeliveredAList) {
  struct Case {
    std::vector<Try> tries;
    std::vector<int> gaps;
    std::vector<Terms> reports;
  };
  const Terms blocked{{"t1", "nt1"}};
  for (const Case& c : {
           Case{{}, {1, 2, 4, 8, 16, 30, 30}, {}},
           // A stream that delivered nothing does not reset the series, but its end is reported.
           Case{{Try::refused, Try::refused, Try::refused, Try::refused}, {1, 2, 4}, {{}, {}, {}, {}}},
           Case{{Try::fails, Try::fails, Try::lists, Try::fails, Try::fails}, {1, 2, 1, 2}, {blocked, {}}},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.gaps));
    script(c.tries);
    start();
    // The first try of a connection of its own comes 2 s after the start.
    EXPECT_TRUE(computers->attempts_made().empty());
    clock.advance(2s);
    until_asleep();
    EXPECT_EQ(computers->attempts_made().size(), 1u);
    EXPECT_EQ(gaps_after(c.gaps.size() + 1), c.gaps);
    EXPECT_EQ(reports(), c.reports);
    watcher = {};
    io.restart();
    io.poll();
    computers = std::make_shared<testing::FakeComputers>(clock);
  }
}

TEST_F(WatchMachine, AWindowsConnectionIsUsedAtOnceEachChangeReportedOnceAndLeftWhenItEnds) {
  auto pair = net::testing::connect_sessions(io, session_clock);
  const std::string same = R"({"ev":"terms","complete":true,"terms":[)" + row("t1", "blocked") + "," +
                           row("t2", "idle") + "]}";
  daemons.push_back(base::spawn(
      io.get_executor(), play_daemon(std::move(pair.computer),
                                     {R"({"re":1,"ok":true,"data":[)" + row("t1", "blocked") + "]}", same, same,
                                      R"({"ev":"terms","complete":true,"terms":[)" + row("t1", "error") + "]}"})));
  net::Session window = std::move(pair.device);
  start(OpenConnection{5, "m1", device::SessionLink{window.opener(), window.status()}});
  // No wait before the first stream, and no connection of its own.
  EXPECT_TRUE(computers->attempts_made().empty());
  EXPECT_EQ(reports(), (std::vector<Terms>{{{"t1", "nt1"}}, {{"t1", "\xe2\x9a\xa0 nt1"}}, {}}));
  // The window lets its connection go: the watcher ends after its pause.
  window.close_session();
  auto route = window.status();
  for (auto limit = std::chrono::steady_clock::now() + 20s; !route.closed() && std::chrono::steady_clock::now() < limit;) {
    io.restart();
    io.run_for(2ms);
  }
  clock.advance(1s);
  until_asleep();
  EXPECT_TRUE(watcher.done());
  EXPECT_TRUE(computers->attempts_made().empty());
}

TEST_F(WatchMachine, TheWatcherReturnsAtItsNextReportOnceTheMonitorIsGone) {
  script({Try::refused});
  start();
  events = base::make_bounded_channel<MonitorEvent>(1).second;
  clock.advance(2s);
  until_asleep();
  EXPECT_TRUE(watcher.done());
}

}  // namespace
}  // namespace corvanel::desktop
