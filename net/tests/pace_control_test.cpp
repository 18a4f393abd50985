/*
 * Drives the pacing arithmetic with made-up instants and credit reports, so results are exact
 * numbers and no test waits or opens a stream. `sent` raises a running total, which `has_room` and
 * `update_window` compare with the credited total of a status. The two work together through
 * `limited`: `has_room` sets it when a piece is held, and `update_window` uses it to decide on
 * growth and clears it when it adjusts. Totals are cumulative, so a test passes the sum so far,
 * not the size of the last piece.
 */
#include "net/pace_control.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvanel::net {
namespace {

using std::chrono::milliseconds;

// An hour past the clock's epoch, so a test can step back from it and still have a positive
// instant.
const PaceInstant kT0 = PaceInstant() + std::chrono::hours(1);

FlowStatus acked(std::uint64_t granted_total, std::uint64_t largest_grant = 0,
                 std::uint32_t epoch = 0) {
  return {granted_total, largest_grant, epoch};
}

TEST(PaceRoom, DecidesByWindowInFlightAndGrant) {
  struct Case {
    const char* what;
    std::uint64_t window;
    std::uint64_t in_flight;
    std::uint64_t largest_grant;
    std::size_t piece;
    bool room;
    bool limited;
  };
  // Worked through for the third row: 80000 + 4097 = 84097 is over 81920, and 80000 in flight is
  // more than the default grant of 65536, so the piece is held. In the last row a published grant
  // of 100000 covers the same 80000, and the piece goes.
  const std::vector<Case> cases = {
      {"nothing in flight goes whatever the window", 100, 0, 0, 4097, true, false},
      {"fits the window", 81920, 60000, 0, 4097, true, false},
      {"over the window with more than a grant in flight", 81920, 80000, 0, 4097, false, true},
      {"a piece and a grant fit the window: hold", 81920, 30000, 8192, 60000, false, true},
      {"at most one grant in flight and a piece plus a grant over the window", 81920, 60000, 65536,
       30000, true, false},
      {"the published grant replaces the default", 81920, 80000, 100000, 4097, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PaceControl pace(c.window, 65536);
    // With 100000 credited below, exactly `in_flight` bytes stay outstanding.
    pace.sent(100000 + c.in_flight, kT0);
    EXPECT_EQ(pace.has_room(acked(100000, c.largest_grant), c.piece, kT0), c.room);
    EXPECT_EQ(pace.limited, c.limited);
  }
}

// One piece acknowledged `rtt` after it went, after a first round trip of
// `first_rtt` that sets the smallest round trip.
PaceControl after_round_trips(std::uint64_t window, milliseconds first_rtt, milliseconds rtt,
                              std::uint64_t largest_grant, bool limited) {
  PaceControl pace(window, 65536);
  pace.sent(1000, kT0);
  pace.update_window(acked(1000, largest_grant), kT0 + first_rtt);
  // Ten seconds on, the first piece is long credited, so the second update measures the second
  // piece alone.
  PaceInstant second = kT0 + std::chrono::seconds(10);
  pace.sent(1000, second);
  pace.limited = limited;
  pace.update_window(acked(2000, largest_grant), second + rtt);
  return pace;
}

TEST(PaceWindow, FollowsTheRatioOfTheTargetToTheRoundTrip) {
  struct Case {
    const char* what;
    std::uint64_t window;
    milliseconds rtt;
    std::uint64_t largest_grant;
    bool limited;
    std::uint64_t expected;
  };
  // The target is the smallest round trip plus 250 ms, here 350 ms, and the window is multiplied
  // by target / round trip, kept between 0.5 and 2. Growth also needs `limited`: at 300 ms the
  // ratio is about 1.17, yet the window stays because nothing was held.
  const std::vector<Case> cases = {
      // 0.35 / 0.4 is a hair under 0.875 in binary floating point, so the
      // truncated window is one below 71680.
      {"400 ms against 100 ms: ratio 0.875 (in floating point, truncated)", 81920,
       milliseconds(400), 4096, false, 71679},
      {"1 s against 100 ms: ratio 0.35 clamped to 0.5", 81920, milliseconds(1000), 4096, false,
       40960},
      {"within 250 ms of the best and not held: unchanged", 81920, milliseconds(300), 4096, false,
       81920},
      {"held with short round trips: doubles", 81920, milliseconds(100), 4096, true, 163840},
      // 1.75 times, again a hair under in floating point: one below 143360.
      {"held with a ratio between 1 and 2: grows by it (truncated)", 81920, milliseconds(200), 4096,
       true, 143359},
      {"never above 256 KiB", 200000, milliseconds(100), 4096, true, 262144},
      {"never below the largest grant and 8 KiB", 81920, milliseconds(1000), 100000, false, 108192},
      {"the floor itself stops at 256 KiB", 81920, milliseconds(1000), 300000, false, 262144},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PaceControl pace =
        after_round_trips(c.window, milliseconds(100), c.rtt, c.largest_grant, c.limited);
    EXPECT_EQ(pace.window, c.expected);
    EXPECT_FALSE(pace.limited);
    EXPECT_EQ(pace.min_rtt, milliseconds(100));
  }
}

TEST(PaceWindow, ChangesAtMostOncePerRoundTrip) {
  PaceControl pace(81920, 65536);
  pace.sent(1000, kT0);
  pace.sent(1000, kT0 + milliseconds(10));
  pace.sent(1000, kT0 + milliseconds(20));
  pace.update_window(acked(1000), kT0 + milliseconds(100));  // adjusts (no change), mark 3000
  // The mark is the total sent at the time of the adjustment. Credit must reach it before the next
  // one, so that the pieces judged went out under the current window.
  EXPECT_EQ(pace.adjust_mark, 3000u);
  pace.limited = true;
  pace.update_window(acked(2000), kT0 + milliseconds(2000));  // slow and held, but below the mark
  EXPECT_EQ(pace.window, 81920u);
  EXPECT_TRUE(pace.limited);
  EXPECT_EQ(pace.min_rtt, milliseconds(100));
  // The third piece took 1980 ms, a ratio of about 0.18, which is clamped to 0.5: 81920 becomes
  // 40960.
  pace.update_window(acked(3000), kT0 + milliseconds(2000));  // reaches the mark: halves
  EXPECT_EQ(pace.window, 40960u);
  EXPECT_FALSE(pace.limited);
}

TEST(PaceWindow, ANewPathEpochStartsTheRoundTripsOverAndKeepsTheWindow) {
  PaceControl pace = after_round_trips(81920, milliseconds(100), milliseconds(1000), 4096, false);
  ASSERT_EQ(pace.window, 40960u);
  pace.sent(1000, kT0 + std::chrono::seconds(20));
  // The epoch in the status moves from 0 to 1 while the third piece is outstanding.
  pace.update_window(acked(2000, 4096, 1), kT0 + std::chrono::seconds(21));
  EXPECT_TRUE(pace.samples.empty());
  EXPECT_FALSE(pace.min_rtt);
  EXPECT_EQ(pace.path_epoch, 1u);
  // This credits a piece sent before the epoch changed. Its sample is gone, so a time spanning two
  // paths doesn't become the new smallest round trip.
  pace.update_window(acked(3000, 4096, 1), kT0 + std::chrono::seconds(22));
  EXPECT_FALSE(pace.min_rtt);
  EXPECT_EQ(pace.window, 40960u);
}

TEST(PaceWindow, AClockThatWentBackCountsAsOneMillisecond) {
  PaceControl pace(81920, 65536);
  pace.sent(1000, kT0);
  pace.update_window(acked(1000), kT0 - milliseconds(5));
  EXPECT_EQ(pace.min_rtt, milliseconds(1));
}

TEST(PaceRestart, KeepsBytesInFlightRightAgainstTheStreamsCredit) {
  PaceControl pace(kControlPace.window, kControlPace.default_grant);
  pace.sent(50000, kT0);
  ASSERT_TRUE(pace.has_room(acked(50000, 0), 4097, kT0 + milliseconds(50)));
  pace.limited = true;
  pace.restart(kRestartWindow, kRestartGrant);
  EXPECT_TRUE(pace.samples.empty());
  EXPECT_FALSE(pace.min_rtt);
  EXPECT_FALSE(pace.limited);
  EXPECT_EQ(pace.window, kRestartWindow);
  // The total in flight must be 30000 here, as the stream's credit goes on counting from its own
  // beginning and knows nothing of the restart.
  pace.sent(30000, kT0 + milliseconds(100));
  // The credit still counts the 50000 bytes from before: 30000 are in flight.
  EXPECT_FALSE(pace.has_room(acked(50000, 0), 4097, kT0 + milliseconds(100)));
  EXPECT_TRUE(pace.limited);
  EXPECT_TRUE(pace.has_room(acked(80000, 0), 4097, kT0 + milliseconds(200)));
}

}  // namespace
}  // namespace corvanel::net
