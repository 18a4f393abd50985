// The dial's race over the relays on a manual clock: attempts that stand in
// for relays answer after a scripted time with a scripted failure (or a
// link), and the test reads when each attempt started and what the dial
// gave.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "device/dial_race.hpp"
#include "device/race_relays.hpp"

namespace corvanel::device {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using E = RelayError;

// What one attempt at a relay does: answers after `after`, with a failure,
// or with a link (the number stands for it).
struct Answer {
  Duration after;
  Result<int, RelayError> outcome;
};

Answer fails(Duration after, RelayError error) { return {after, std::move(error)}; }
Answer links(Duration after) { return {after, 7}; }
// No answer within any case's span.
Answer silent() { return fails(1h, RelayError{E::HostOffline{}}); }

struct Started {
  std::string relay;
  Duration at;
  friend bool operator==(const Started&, const Started&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Started& s) {
    return out << s.relay << "@" << std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count() << "ms";
  }
};

struct Outcome {
  std::optional<std::string> won;  // the relay whose attempt won
  std::optional<RelayError> error;
  Duration at{};
};

struct Dial {
  std::vector<Started> starts;
  std::optional<Outcome> outcome;
  std::size_t attempts_left = 0;
};

// Runs one dial: a relay's answers are taken in turn by its attempts; a
// relay with no script left stays silent.
Dial run_dial(std::string first, std::vector<std::string> others, std::map<std::string, std::deque<Answer>> script,
              Duration span = 40s) {
  asio::io_context io;
  base::ManualClock clock;
  const Instant began = clock.now();
  auto dial = std::make_shared<Dial>();
  auto answers = std::make_shared<std::map<std::string, std::deque<Answer>>>(std::move(script));

  RelayAttempt<int> attempt = [&clock, began, dial, answers](std::string relay) -> asio::awaitable<Result<int, RelayError>> {
    dial->starts.push_back(Started{relay, clock.now() - began});
    auto& queue = (*answers)[relay];
    Answer answer = silent();
    if (!queue.empty()) {
      answer = queue.front();
      queue.pop_front();
    }
    co_await clock.sleep_for(answer.after);
    co_return answer.outcome;
  };
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto won = co_await race_relays<int>(clock, first, others, attempt);
        Outcome out;
        out.at = clock.now() - began;
        if (won) {
          out.won = won->relay;
        } else {
          out.error = won.error();
        }
        dial->outcome = std::move(out);
      },
      asio::detached);

  const auto step = 100ms;
  for (Duration passed{}; passed <= span && !dial->outcome; passed += step) {
    while (io.poll() > 0) {
    }
    if (dial->outcome) break;
    clock.advance(step);
  }
  while (io.poll() > 0) {
  }
  return *dial;
}

const std::string A = "wss://a.test";
const std::string B = "wss://b.test";
const std::string C = "wss://c.test";

struct Case {
  const char* name;
  std::string first;
  std::vector<std::string> others;
  std::map<std::string, std::deque<Answer>> script;
  std::vector<Started> starts;
  std::optional<std::string> won;
  std::optional<RelayError> error;
};

TEST(DialRace, TimingsRedirectsAndTheFailureReported) {
  const RelayError offline{E::HostOffline{}};
  const RelayError busy{E::Busy{}};
  const RelayError timeout{E::Timeout{"the computer to pick up"}};
  const RelayError net{E::Net{"waiting for the relay to pair us: relay closed the connection"}};
  auto elsewhere = [](std::string at) { return RelayError{E::Elsewhere{std::move(at)}}; };
  auto unsure = [](std::vector<std::string> relays) { return RelayError{E::Unsure{std::move(relays)}}; };

  const std::vector<Case> cases = {
      {"no answer anywhere: a start every two seconds",
       A,
       {B, C},
       {{A, {fails(10s, timeout)}}, {B, {fails(8s, timeout)}}, {C, {fails(6s, timeout)}}},
       {{A, 0s}, {B, 2s}, {C, 4s}},
       {},
       timeout},
      {"an offline first relay starts the next at once",
       A,
       {B, C},
       {{A, {fails(500ms, offline)}}, {B, {links(1s)}}},
       {{A, 0s}, {B, 500ms}},
       B,
       {}},
      {"the two seconds count from the last event",
       A,
       {B, C},
       {{A, {fails(1500ms, offline)}}, {B, {fails(5s, offline)}}, {C, {fails(1s, offline)}}},
       {{A, 0s}, {B, 1500ms}, {C, 3500ms}},
       {},
       offline},
      {"no other relays: only the first, whatever it says",
       "ws://127.0.0.1:9/",
       {},
       {{"ws://127.0.0.1:9", {fails(20s, net)}}},
       {{"ws://127.0.0.1:9", 0s}},
       {},
       net},
      {"the first relay's own slash-less and doubled forms are the same relay",
       A + "/",
       {A, A + "//"},
       {{A, {fails(3s, offline)}}},
       {{A, 0s}},
       {},
       offline},
      {"plain relays follow only a plain first relay",
       A,
       {"ws://plain.test", "WSS://upper.test", B},
       {{A, {fails(1s, offline)}}, {B, {links(1s)}}},
       {{A, 0s}, {B, 1s}},
       B,
       {}},
      {"a plain first relay takes plain relays too",
       "ws://127.0.0.1:9",
       {"ws://127.0.0.2:9"},
       {{"ws://127.0.0.1:9", {fails(1s, offline)}}, {"ws://127.0.0.2:9", {links(1s)}}},
       {{"ws://127.0.0.1:9", 0s}, {"ws://127.0.0.2:9", 1s}},
       "ws://127.0.0.2:9",
       {}},
      {"a pointer to another relay is followed at once, queued or not",
       A,
       {B},
       {{A, {fails(1s, elsewhere(C))}}, {C, {fails(500ms, elsewhere(B))}}, {B, {links(1s)}}},
       {{A, 0s}, {C, 1s}, {B, 1500ms}},
       B,
       {}},
      {"a pointer to the answering relay itself is offline",
       A,
       {},
       {{A, {fails(1s, elsewhere(A))}}},
       {{A, 0s}},
       {},
       offline},
      {"a pointer from wss to plain ws is offline",
       A,
       {},
       {{A, {fails(1s, elsewhere("ws://plain.test"))}}},
       {{A, 0s}},
       {},
       offline},
      {"a pointer to a relay still dialling tries the answering relay again after two seconds",
       A,
       {B},
       {{A, {silent()}}, {B, {fails(1s, elsewhere(A)), links(1s)}}},
       {{A, 0s}, {B, 2s}, {B, 5s}},
       B,
       {}},
      {"a fourth pointer in one dial is offline",
       A,
       {},
       {{A, {fails(1s, elsewhere(B))}},
        {B, {fails(1s, elsewhere(C))}},
        {C, {fails(1s, elsewhere("wss://d.test"))}},
        {"wss://d.test", {fails(1s, elsewhere("wss://e.test"))}}},
       {{A, 0s}, {B, 1s}, {C, 2s}, {"wss://d.test", 3s}},
       {},
       offline},
      {"the first relay's failure outranks a later one",
       A,
       {B},
       {{A, {fails(3s, busy)}}, {B, {fails(2s, timeout)}}},
       {{A, 0s}, {B, 2s}},
       {},
       busy},
      {"the first relay's failure outranks an earlier one",
       A,
       {B},
       {{A, {fails(4s, busy)}}, {B, {fails(500ms, timeout)}}},
       {{A, 0s}, {B, 2s}},
       {},
       busy},
      {"offline from another relay before a time-out: offline",
       A,
       {B, C},
       {{A, {fails(10s, offline)}}, {B, {fails(1s, offline)}}, {C, {fails(1s, timeout)}}},
       {{A, 0s}, {B, 2s}, {C, 3s}},
       {},
       offline},
      {"a time-out before offline from another relay: the time-out",
       A,
       {B, C},
       {{A, {fails(10s, offline)}}, {B, {fails(1s, timeout)}}, {C, {fails(1s, offline)}}},
       {{A, 0s}, {B, 2s}, {C, 3s}},
       {},
       timeout},
      {"a relay that cannot tell and names none: busy",
       A,
       {},
       {{A, {fails(1s, unsure({}))}}},
       {{A, 0s}},
       {},
       busy},
      {"a relay that cannot tell names relays to try at once",
       A,
       {},
       {{A, {fails(1s, unsure({B + "/", "ws://plain.test", A}))}}, {B, {links(1s)}}},
       {{A, 0s}, {B, 1s}},
       B,
       {}},
      {"refused credentials end the dial at once",
       A,
       {B},
       {{A, {silent()}}, {B, {fails(1s, RelayError{E::Unauthorized{}})}}},
       {{A, 0s}, {B, 2s}},
       {},
       RelayError{E::Unauthorized{}}},
      {"the first link wins while others still run",
       A,
       {B},
       {{A, {silent()}}, {B, {links(1s)}}},
       {{A, 0s}, {B, 2s}},
       B,
       {}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dial dial = run_dial(c.first, c.others, c.script);
    EXPECT_EQ(dial.starts, c.starts);
    ASSERT_TRUE(dial.outcome);
    EXPECT_EQ(dial.outcome->won, c.won);
    EXPECT_EQ(dial.outcome->error, c.error);
  }
}

TEST(DialRace, WinningEndsTheOtherAttempts) {
  asio::io_context io;
  base::ManualClock clock;
  auto ended = std::make_shared<int>(0);
  RelayAttempt<int> attempt = [&clock, ended](std::string relay) -> asio::awaitable<Result<int, RelayError>> {
    struct Count {
      std::shared_ptr<int> ended;
      ~Count() { ++*ended; }
    } count{ended};
    co_await clock.sleep_for(relay == B ? 1s : 1h);
    co_return 1;
  };
  std::optional<std::string> won;
  const std::vector<std::string> others{B, C};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto result = co_await race_relays<int>(clock, A, others, attempt);
        if (result) won = result->relay;
      },
      asio::detached);
  for (int i = 0; i < 60 && !won; ++i) {
    while (io.poll() > 0) {
    }
    clock.advance(100ms);
  }
  while (io.poll() > 0) {
  }
  EXPECT_EQ(won, B);
  EXPECT_EQ(*ended, 2);  // A's and B's: C never started
  EXPECT_EQ(clock.sleepers(), 0u);
}

}  // namespace
}  // namespace corvanel::device
