// The standing relay connection's schedule, run as scripts of attempts and
// connected periods on a made-up clock: which place each attempt goes to,
// under which limit, and how long the loop waits after each failure or end.
// Also the connected period's tick and the jittered wait.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "net/relay_period.hpp"
#include "net/relay_retry_delay.hpp"
#include "net/relay_schedule.hpp"

namespace corvanel::net {
namespace {

using namespace std::chrono_literals;
using E = RelayError;

// Places in a fixed trial order: the first is the best, the next is the
// first one not left out.
class FakePlaces : public RelayPlaceList {
 public:
  explicit FakePlaces(std::vector<std::string> places) : places_(std::move(places)) {}
  std::string best_place() override { return places_.front(); }
  std::optional<std::string> next_place(const std::vector<std::string>& tried) override {
    for (const auto& place : places_) {
      if (std::find(tried.begin(), tried.end(), place) == tried.end()) return place;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::string> places_;
};

std::string seconds_text(Duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%gs", std::chrono::duration<double>(d).count());
  return text;
}

const char* mode_text(StartMode mode) {
  switch (mode) {
    case StartMode::Normal:
      return "normal";
    case StartMode::Settling:
      return "settling";
    case StartMode::Soon:
      return "soon";
  }
  return "?";
}

// Runs a script of words on a schedule and writes what it answers, one
// entry per word:
//   busy, lookup, network, connect, handshake: an attempt the relay refuses
//     at once, written "<place> <limit> wait <wait>";
//   timeout: an attempt that runs out of its limit;
//   ok: an attempt that registers, written "<place> <limit> ok <probe mode>";
//   lost, silent, asleep, replaced, moved:<place>: the end of the period
//     just registered, written "wait <wait>" or "at once";
//   +<n>: n seconds pass (a connected period's length, or a pause).
// After every wait the clock moves on by it (jitter left out).
class Script {
 public:
  explicit Script(std::vector<std::string> places) : places_(std::move(places)), schedule_(places_, "h-123") {}

  std::string run(const std::string& words) {
    std::istringstream in(words);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(step(word));
    std::string text;
    for (const auto& entry : out) {
      if (entry.empty()) continue;
      text += (text.empty() ? "" : " | ") + entry;
    }
    return text;
  }

  RelaySchedule& schedule() { return schedule_; }
  Instant now() const { return now_; }

 private:
  std::string step(const std::string& word) {
    if (word.starts_with("+")) {
      now_ += std::chrono::seconds(std::stoi(word.substr(1)));
      return "";
    }
    if (word == "lost") return waited(schedule_.lost(""));
    if (word == "silent") return waited(schedule_.silent());
    if (word == "asleep") return waited(schedule_.asleep());
    if (word == "replaced") return waited(schedule_.replaced(now_));
    if (word.starts_with("moved:")) return waited(schedule_.moved(word.substr(6)));
    const RelayAttempt attempt = schedule_.begin_attempt(now_);
    std::string entry =
        attempt.place + " " + (attempt.take_pending ? "take" : attempt.limit ? seconds_text(*attempt.limit) : "-");
    if (word == "ok") return entry + " ok " + mode_text(schedule_.registered().probe_mode);
    if (word == "timeout") {
      now_ += *attempt.limit;
      return entry + " " + waited(schedule_.timed_out(now_));
    }
    return entry + " " + waited(schedule_.failed(refusal(word), now_));
  }

  static RelayError refusal(const std::string& word) {
    if (word == "busy") return {E::Busy{}};
    if (word == "lookup") return {E::Unreachable{RelayStep::Lookup, "relay.example: no answer"}};
    if (word == "network") return {E::Unreachable{RelayStep::Network, "Network is unreachable"}};
    if (word == "connect") return {E::Unreachable{RelayStep::Connect, "Connection refused"}};
    if (word == "handshake") return {E::Unreachable{RelayStep::Handshake, "HTTP 500"}};
    ADD_FAILURE() << "unknown word " << word;
    return {E::Busy{}};
  }

  std::string waited(const RelayAfter& after) {
    if (!after.wait) return "at once";
    now_ += *after.wait;
    return "wait " + seconds_text(*after.wait);
  }

  FakePlaces places_;
  RelaySchedule schedule_;
  Instant now_{};
};

TEST(RelaySchedule, Timings) {
  const struct {
    const char* name;
    std::vector<std::string> places;
    const char* script;
    const char* gives;
  } cases[] = {
      {"the only place keeps refusing alike", {"a"}, "busy busy busy busy busy busy busy busy",
       "a - wait 0.5s | a - wait 1s | a - wait 2s | a - wait 4s | a - wait 8s | a - wait 16s | a - wait 30s | "
       "a - wait 30s"},
      {"the only place's address is not found", {"a"}, "lookup lookup lookup lookup lookup",
       "a - wait 3s | a - wait 6s | a - wait 12s | a - wait 24s | a - wait 30s"},
      {"the only place does not connect", {"a"}, "connect connect connect",
       "a - wait 10s | a - wait 20s | a - wait 30s"},
      {"a handshake failure waits like a failed connect", {"a"}, "handshake", "a - wait 10s"},
      {"with a second place the first attempt is limited; its time-out moves on", {"a", "b"}, "timeout busy",
       // b, the last place, gives the round up: back to a, unlimited, after the round wait.
       "a 4s wait 0.5s | b 4s wait 2s"},
      {"two quick refusals keep the place, the third gives it up", {"a", "b"}, "busy busy busy busy",
       "a 4s wait 0.5s | a 4s wait 1s | a 4s wait 0.5s | b 4s wait 2s"},
      {"a failure 8 s after the first gives the place up", {"a", "b"}, "busy +8 busy",
       "a 4s wait 0.5s | a 4s wait 0.5s"},
      {"a failure under 8 s after the first keeps it", {"a", "b"}, "busy +7 busy",
       "a 4s wait 0.5s | a 4s wait 1s"},
      {"rounds wait at least 2, 4, 8, then 10 s", {"a", "b"},
       "busy busy busy busy "  // round 1, limited
       "busy +8 busy busy "    // round 2, unlimited: a given up 8 s after its first failure
       "+20 busy +8 busy busy +20 busy +8 busy busy",
       "a 4s wait 0.5s | a 4s wait 1s | a 4s wait 0.5s | b 4s wait 2s | "
       "a - wait 4s | a - wait 0.5s | b - wait 4s | "
       "a - wait 8s | a - wait 0.5s | b - wait 8s | "
       "a - wait 16s | a - wait 0.5s | b - wait 10s"},
      {"without a network every place stays and nothing moves on", {"a", "b"}, "network network network network ok",
       "a 4s wait 3s | a 4s wait 6s | a 4s wait 12s | a 4s wait 24s | a 4s ok normal"},
      {"a success starts the waits and the limit again", {"a", "b"}, "timeout busy ok lost busy",
       "a 4s wait 0.5s | b 4s wait 2s | a - ok normal | wait 0.5s | a 4s wait 1s"},
      {"a lost connection comes back after the base wait", {"a"}, "ok +100 lost ok +3 lost busy",
       "a - ok normal | wait 0.5s | a - ok normal | wait 0.5s | a - wait 1s"},
      {"a silent relay moves to the next place and unsettles the probe", {"a", "b"}, "ok +14 silent ok",
       "a 4s ok normal | wait 0.5s | b 4s ok settling"},
      {"a silent relay at the only place is tried again", {"a"}, "ok +14 silent ok",
       "a - ok normal | wait 0.5s | a - ok normal"},
      {"waking from sleep probes soon, once", {"a"}, "ok asleep ok lost ok",
       "a - ok normal | wait 0.5s | a - ok soon | wait 0.5s | a - ok normal"},
      {"moving on after a failed lookup probes soon", {"a", "b"}, "lookup lookup lookup ok",
       "a 4s wait 3s | a 4s wait 6s | a 4s wait 0.5s | b 4s ok soon"},
      {"moving on after any other failure probes settling", {"a", "b"}, "timeout ok", "a 4s wait 0.5s | b 4s ok settling"},
      {"a replace waits 5 s, another within 120 s waits 5 minutes", {"a"},
       "ok +10 replaced ok +60 replaced ok +200 replaced",
       "a - ok normal | wait 5s | a - ok normal | wait 300s | a - ok normal | wait 5s"},
      {"a replace 120 s after the previous one is not repeated", {"a"}, "ok replaced ok +115 replaced",
       "a - ok normal | wait 5s | a - ok normal | wait 5s"},
      {"the wait after the 5 minutes falls back to the cap", {"a"}, "ok replaced ok replaced busy",
       "a - ok normal | wait 5s | a - ok normal | wait 300s | a - wait 30s"},
      {"a move takes the probe's connection at once", {"a", "b"}, "ok +30 moved:b ok lost",
       "a 4s ok normal | at once | b take ok normal | wait 0.5s"},
      {"a move's own close is no replace", {"a", "b"}, "ok +30 moved:b ok +30 replaced",
       "a 4s ok normal | at once | b take ok normal | wait 5s"},
      {"a replace before a move still counts", {"a", "b"}, "ok replaced ok +30 moved:b ok +30 replaced",
       "a 4s ok normal | wait 5s | a 4s ok normal | at once | b take ok normal | wait 300s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script(c.places);
    EXPECT_EQ(script.run(c.script), c.gives);
  }
}

TEST(RelaySchedule, FailureTextsAreLoggedOncePerChange) {
  FakePlaces places({"a", "b"});
  RelaySchedule schedule(places, "h-123");
  Instant now{};
  const RelayError busy{E::Busy{}};
  const char* busy_line = "cannot reach the relay: the relay is not available right now; trying again until it answers";

  (void)schedule.begin_attempt(now);
  RelayAfter first = schedule.failed(busy, now);
  EXPECT_EQ(first.record, "the relay is not available right now");
  EXPECT_EQ(first.log, std::vector<std::string>{busy_line});

  (void)schedule.begin_attempt(now);
  RelayAfter same = schedule.failed(busy, now);
  EXPECT_EQ(same.record, "the relay is not available right now");
  EXPECT_TRUE(same.log.empty());

  // The third gives a up; the move is logged, and the same text at b is news again.
  (void)schedule.begin_attempt(now);
  EXPECT_EQ(schedule.failed(busy, now).log, std::vector<std::string>{"trying another relay: b"});
  (void)schedule.begin_attempt(now);
  EXPECT_EQ(schedule.failed(busy, now).log.front(), busy_line);

  (void)schedule.begin_attempt(now);
  RelayAfter timed_out = schedule.timed_out(now + 4s);
  EXPECT_EQ(timed_out.record, "cannot connect to the relay (no answer)");
  EXPECT_EQ(timed_out.log.front(),
            "cannot reach the relay: cannot connect to the relay (no answer); trying again until it answers");

  (void)schedule.begin_attempt(now);
  RelayRegistered connected = schedule.registered();
  EXPECT_EQ(connected.place, schedule.current_place());
  EXPECT_EQ(connected.log, "connected to the relay at " + connected.place);

  // A success forgets the last text: the same failure is logged again.
  (void)schedule.begin_attempt(now);
  EXPECT_EQ(schedule.failed(busy, now).log, std::vector<std::string>{busy_line});
}

TEST(RelaySchedule, ALostConnectionLogsWhy) {
  Script script({"a"});
  (void)script.run("ok");
  const RelayAfter after = script.schedule().lost("the relay closed it (1001 going away)");
  EXPECT_EQ(after.record, "lost the relay connection");
  EXPECT_EQ(after.log, std::vector<std::string>{"lost the relay connection (the relay closed it (1001 going away))"});
}

TEST(RelaySchedule, EndTexts) {
  const struct {
    const char* script;
    const char* text;
  } cases[] = {
      {"ok lost", "lost the relay connection"},
      {"ok silent", "the relay stopped responding"},
      {"ok asleep", "this computer was asleep; connecting to the relay again"},
      {"ok replaced", "the relay gave this computer's place to a newer connection"},
      {"ok replaced ok +100 replaced",
       "another computer is connected to the relay as this one (h-123). If ~/.corvanel was copied to it, set "
       "that computer up as its own. Retrying in 5 minutes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Script script({"a"});
    std::string words = c.script;
    const std::string last = words.substr(words.rfind(' ') + 1);
    (void)script.run(words.substr(0, words.rfind(' ')));
    const RelayAfter after = last == "lost"     ? script.schedule().lost("")
                             : last == "silent" ? script.schedule().silent()
                             : last == "asleep" ? script.schedule().asleep()
                                                : script.schedule().replaced(script.now());
    EXPECT_EQ(after.record, c.text);
    EXPECT_EQ(after.log, std::vector<std::string>{c.text});
  }
  Script script({"a", "b"});
  (void)script.run("ok");
  const RelayAfter moved = script.schedule().moved("wss://near");
  EXPECT_EQ(moved.record, std::nullopt);
  EXPECT_EQ(moved.log, std::vector<std::string>{"moving to a nearer relay: wss://near"});
}

TEST(RelayPeriod, Ticks) {
  const Instant start{};
  const WallInstant wall_start = WallInstant{} + std::chrono::hours(24 * 365 * 50);
  const struct {
    const char* name;
    Duration heard_after;  // a message this long after the start; negative for none
    Duration at;           // the tick, on the monotonic clock
    Duration wall_at;      // the tick, on the wall clock
    RelayTick gives;
  } cases[] = {
      {"the first tick, at once", -1s, 0s, 0s, RelayTick::Nothing},
      {"5 s quiet", -1s, 5s, 5s, RelayTick::Nothing},
      {"8 s quiet: ping", -1s, 8s, 8s, RelayTick::Ping},
      {"heard lately", 3s, 10s, 10s, RelayTick::Nothing},
      {"heard 8 s ago", 2s, 10s, 10s, RelayTick::Ping},
      {"slept 21 s", 4s, 5s, 26s, RelayTick::Asleep},
      {"slept 20 s: not reported", 4s, 5s, 25s, RelayTick::Nothing},
      {"slept, though quiet", -1s, 10s, 40s + 1ms, RelayTick::Asleep},
      {"the wall clock went back", 4s, 5s, -3600s, RelayTick::Nothing},
      {"the wall clock lagging", 4s, 5s, 1s, RelayTick::Nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayPeriod period(start, wall_start);
    if (c.heard_after >= 0s) period.heard(start + c.heard_after);
    EXPECT_EQ(period.tick(start + c.at, wall_start + c.wall_at), c.gives);
  }
}

TEST(RelayPeriod, SleepIsMeasuredBetweenTicks) {
  const Instant start{};
  const WallInstant wall = WallInstant{} + std::chrono::hours(24 * 365 * 50);
  RelayPeriod period(start, wall);
  // The wall clock ran 15 s ahead over two ticks, never 20 s over one.
  period.heard(start + 5s);
  EXPECT_EQ(period.tick(start + 5s, wall + 20s), RelayTick::Nothing);
  period.heard(start + 10s);
  EXPECT_EQ(period.tick(start + 10s, wall + 40s), RelayTick::Nothing);
  period.heard(start + 15s);
  EXPECT_EQ(period.tick(start + 15s, wall + 66s), RelayTick::Asleep);
}

TEST(RelayPeriod, SilenceDeadlineFollowsTheLastMessage) {
  const Instant start{};
  RelayPeriod period(start, WallInstant{});
  EXPECT_EQ(period.silence_deadline(), start + 14s);
  period.heard(start + 9s);
  EXPECT_EQ(period.silence_deadline(), start + 23s);
}

TEST(RelayRetryDelay, FractionFromTheWallClock) {
  const WallInstant second = WallInstant{} + std::chrono::seconds(1767225600);
  const struct {
    const char* name;
    WallInstant wall;
    Duration gives;
  } cases[] = {
      {"on the second", second, 8s},
      {"999 us", second + 999us, 8s + 1998ms},
      {"1000 us: the digits start again", second + 1000us, 8s},
      {"123456 us", second + 123456us, 8s + 912ms},
      {"nanoseconds below the microsecond do not count", second + 500us + 999ns, 8s + 1s},
      {"before 1970", WallInstant{} - 1s + 500us, 8s},
      {"the epoch itself", WallInstant{}, 8s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Duration delay = relay_retry_delay(8s, c.wall);
    EXPECT_LE(delay > c.gives ? delay - c.gives : c.gives - delay, Duration(1us));
  }
  EXPECT_EQ(relay_retry_delay(0s, second + 999us), Duration::zero());
  for (int us = 0; us < 2000; us += 7) {
    const Duration delay = relay_retry_delay(8s, second + std::chrono::microseconds(us));
    EXPECT_GE(delay, 8s);
    EXPECT_LT(delay, 10s);
  }
}

}  // namespace
}  // namespace corvanel::net
