/*
 * Feeds AcceptFailures scripted failures and successes and checks the exact line, or silence,
 * after each. The time is passed in, so 30 seconds of retries run without waiting. The cases
 * expect lines at least ten seconds apart, with the failures held back in between counted in the
 * next one.
 */
#include "daemon/host/accept_failures.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvanel::daemon {
namespace {

using namespace std::chrono_literals;

struct Event {
  std::chrono::milliseconds at;
  bool failed;  // else a connection was accepted
  std::string line;  // what is logged, empty for nothing
};

const std::string kFirst = "local listener cannot accept a connection (Too many open files); trying again";

// The count leaves out the failure that this line itself reports.
std::string later(int held_back) {
  return kFirst + " (and " + std::to_string(held_back) + " more like it since the last such line)";
}

// Takes the count as text because the noun changes with it: "1 failure" but "50 failures".
std::string again(const std::string& count) {
  return "local listener accepts connections again (" + count + " since the last line, the last: Too many open files)";
}

TEST(AcceptFailures, OneLinePerIntervalWithTheCount) {
  struct Case {
    const char* what;
    std::vector<Event> events;
  };
  const Case cases[] = {
      {"a single failure", {{0ms, true, kFirst}, {100ms, false, ""}, {20s, false, ""}}},
      {"retries every 100 ms for 25 s",
       [] {
         std::vector<Event> events;
         for (int step = 0; step <= 250; ++step) {
           // Step 100 is at 10 s and reports the 99 failures of steps 1 to 99; step 200 does the
           // same for steps 101 to 199.
           std::string line = step == 0 ? kFirst : step == 100 ? later(99) : step == 200 ? later(99) : "";
           events.push_back({std::chrono::milliseconds(step * 100), true, line});
         }
         events.push_back({25100ms, false, ""});  // the last 50 wait for the interval
         events.push_back({29900ms, false, ""});
         // The last line came at 20 s, so this is the first accepted connection that may report
         // steps 201 to 250, which are 50 failures.
         events.push_back({30s, false, again("50 failures")});
         events.push_back({30100ms, false, ""});
         return events;
       }()},
      {"failures between accepted connections",
       {{0ms, true, kFirst},
        {100ms, false, ""},
        {200ms, true, ""},
        {300ms, false, ""},
        {10s, false, again("1 failure")},
        {10100ms, true, ""},
        {20100ms, true, later(1)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case, so no count or last line time carries over.
    AcceptFailures failures;
    base::Clock::time_point start{};
    for (const auto& event : c.events) {
      auto now = start + event.at;
      auto line = event.failed ? failures.failed("Too many open files", now) : failures.accepted(now);
      // No line and an empty expected line compare as equal.
      EXPECT_EQ(line.value_or(""), event.line) << "at " << event.at.count() << " ms";
    }
  }
}

}  // namespace
}  // namespace corvanel::daemon
