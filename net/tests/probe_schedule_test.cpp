// The place probe's waits as scripts of passes: how each start mode begins,
// the long sleep when there is nothing to time, the back-off after a
// troubled start, and how a change of the relays pulls a sleep forward.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "net/probe_schedule.hpp"

namespace corvanel::net {
namespace {

using namespace std::chrono_literals;

// A wall clock at a whole second: no jitter.
const WallInstant kWall = WallInstant{} + 1700000000s;

std::string seconds_text(Duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%gs", std::chrono::duration<double>(d).count());
  return text;
}

// Runs a script of words and writes the length of every sleep:
//   sleep: sleeps the schedule's wait, written as its length;
//   pass:<places>: the sleep is over and the relays are the comma-separated
//     places (the current place is "cur"), written "skip" when there is
//     nothing to time;
//   k/n: the pass measured; k of n places answered;  k/n-away: the same,
//     and the current place is not listed;
//   dropped, stayed, failed, gone: how the pass ended.
std::string run(ProbeSchedule schedule, const std::string& words) {
  Instant now{};
  std::istringstream in(words);
  std::string text;
  auto put = [&](const std::string& entry) { text += (text.empty() ? "" : " ") + entry; };
  for (std::string word; in >> word;) {
    if (word == "sleep") {
      const Instant end = schedule.sleep(now, kWall);
      put(seconds_text(end - now));
      now = end;
    } else if (word.starts_with("pass:")) {
      std::vector<std::string> relays;
      std::istringstream list(word.substr(5));
      for (std::string place; std::getline(list, place, ',');) relays.push_back(place);
      if (!schedule.begin_pass(relays, "cur")) put("skip");
    } else if (word == "dropped") {
      schedule.pass_dropped();
    } else if (word == "stayed") {
      schedule.stayed();
    } else if (word == "failed") {
      schedule.move_failed();
    } else if (word == "gone") {
      schedule.better_gone();
    } else if (const auto slash = word.find('/'); slash != std::string::npos) {
      const auto answered = std::stoul(word.substr(0, slash));
      const auto listed = std::stoul(word.substr(slash + 1));
      schedule.measured(listed, answered, !word.ends_with("-away"));
    } else {
      ADD_FAILURE() << "unknown word " << word;
    }
  }
  return text;
}

TEST(ProbeSchedule, Schedules) {
  const Instant start = Instant{} + 10000s;
  const struct {
    const char* name;
    StartMode mode;
    std::optional<Duration> last_probe_ago;
    const char* script;
    const char* sleeps;
  } cases[] = {
      {"soon", StartMode::Soon, std::nullopt, "sleep", "2s"},
      {"normal, never probed", StartMode::Normal, std::nullopt, "sleep", "2s"},
      {"normal, probed a minute ago", StartMode::Normal, 60s, "sleep", "240s"},
      {"normal, probed almost 5 minutes ago", StartMode::Normal, 299s, "sleep", "2s"},
      {"normal, probed long ago", StartMode::Normal, 3600s, "sleep", "2s"},
      {"soon ignores the last probe", StartMode::Soon, 60s, "sleep", "2s"},
      {"only the current place is listed", StartMode::Soon, std::nullopt, "sleep pass:cur sleep pass:cur sleep",
       "2s skip 21600s skip 21600s"},
      {"nothing listed", StartMode::Soon, std::nullopt, "sleep pass: sleep", "2s skip 21600s"},
      {"every place answered, none nearer", StartMode::Soon, std::nullopt, "sleep pass:cur,b 2/2 stayed sleep",
       "2s 21600s"},
      {"a place did not answer", StartMode::Soon, std::nullopt, "sleep pass:cur,b 1/2 stayed sleep", "2s 1800s"},
      {"the current place is not listed", StartMode::Soon, std::nullopt,
       "sleep pass:b,c 2/2-away stayed sleep pass:b,c 1/2-away stayed sleep", "2s 300s 300s"},
      {"the relays changed during the pass", StartMode::Soon, std::nullopt,
       "sleep pass:cur,b 1/2 dropped sleep pass:cur,b 2/2 stayed sleep", "2s 2s 21600s"},
      {"a failed move", StartMode::Soon, std::nullopt, "sleep pass:cur,b 2/2 failed sleep", "2s 300s"},
      {"the nearer place left the relays", StartMode::Soon, std::nullopt, "sleep pass:cur,b 2/2 gone sleep",
       "2s 2s"},
      {"settling: failed moves back off up to 5 minutes", StartMode::Settling, std::nullopt,
       "sleep pass:cur,b 2/2 failed sleep pass:cur,b 2/2 failed sleep pass:cur,b 2/2 failed sleep "
       "pass:cur,b 2/2 failed sleep pass:cur,b 2/2 failed sleep pass:cur,b 2/2 failed sleep",
       "20s 20s 40s 80s 160s 300s 300s"},
      {"settling: silent places back off up to 30 minutes, until all answer", StartMode::Settling, std::nullopt,
       "sleep pass:cur,b 1/2 stayed sleep pass:cur,b 1/2 stayed sleep pass:cur,b 1/2 stayed sleep "
       "pass:cur,b 1/2 stayed sleep pass:cur,b 1/2 stayed sleep pass:cur,b 1/2 stayed sleep "
       "pass:cur,b 1/2 stayed sleep pass:cur,b 1/2 stayed sleep pass:cur,b 1/2 stayed sleep "
       "pass:cur,b 2/2 stayed sleep pass:cur,b 1/2 stayed sleep",
       "20s 20s 40s 80s 160s 320s 640s 1280s 1800s 1800s 21600s 1800s"},
      {"settling: a skipped pass keeps the back-off", StartMode::Settling, std::nullopt,
       "sleep pass:cur sleep pass:cur,b 1/2 stayed sleep", "20s skip 21600s 20s"},
      {"settling, the current place unlisted", StartMode::Settling, std::nullopt,
       "sleep pass:b 0/1-away stayed sleep pass:b 1/1-away stayed sleep", "20s 20s 300s"},
      {"settling, a dropped pass takes no step", StartMode::Settling, std::nullopt,
       "sleep pass:cur,b 2/2 dropped sleep pass:cur,b 2/2 failed sleep", "20s 2s 20s"},
  };
  for (const auto& c : cases) {
    std::optional<Instant> last_probe;
    if (c.last_probe_ago) last_probe = start - *c.last_probe_ago;
    EXPECT_EQ(run(ProbeSchedule(c.mode, last_probe, start), c.script), c.sleeps) << c.name;
  }
}

TEST(ProbeSchedule, SleepsAreJittered) {
  // The wall clock's microseconds below the millisecond give the fraction.
  const struct {
    WallInstant wall;
    Duration sleep;
  } cases[] = {
      {kWall, 21600s},
      {kWall + 500us, 24300s},
      {kWall + 7ms + 999us, 21600s + 5394600ms},
      {WallInstant{} - 1s + 500us, 21600s},
  };
  for (const auto& c : cases) {
    ProbeSchedule schedule(StartMode::Soon, std::nullopt, Instant{});
    schedule.begin_pass({"cur"}, "cur");
    EXPECT_EQ(schedule.sleep(Instant{}, c.wall) - Instant{}, c.sleep);
  }
}

TEST(ProbeSchedule, AChangePullsTheSleepForward) {
  const Instant start = Instant{} + 1000s;
  const struct {
    const char* name;
    Duration after;    // since the sleep began
    WallInstant wall;  // at the change
    Duration ends;     // since the sleep began
  } cases[] = {
      {"at once, no jitter", 0s, kWall, 2s},
      {"at once, most jitter", 0s, kWall + 999us, 2s + 14985ms},
      {"an hour in", 3600s, kWall + 400us, 3600s + 8s},
      {"near the end: no later than it was", 21599s, kWall, 21600s},
  };
  for (const auto& c : cases) {
    ProbeSchedule schedule(StartMode::Soon, std::nullopt, start);
    schedule.begin_pass({"cur"}, "cur");
    schedule.sleep(start, kWall);
    EXPECT_EQ(schedule.relays_changed(start + c.after, c.wall) - start, c.ends) << c.name;
    EXPECT_EQ(schedule.sleep_end() - start, c.ends) << c.name;
  }
  // A second change only moves it earlier.
  ProbeSchedule schedule(StartMode::Soon, std::nullopt, start);
  schedule.begin_pass({"cur"}, "cur");
  schedule.sleep(start, kWall);
  schedule.relays_changed(start + 100s, kWall);
  EXPECT_EQ(schedule.relays_changed(start + 101s, kWall + 999us) - start, 102s);
  // A short sleep stays short.
  ProbeSchedule soon(StartMode::Soon, std::nullopt, start);
  soon.sleep(start, kWall);
  EXPECT_EQ(soon.relays_changed(start + 1s, kWall) - start, 2s);
}

}  // namespace
}  // namespace corvanel::net
