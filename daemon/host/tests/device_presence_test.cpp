// The count of each device's open connections: here while one is open and
// not away, listed while any is open, and never below zero whatever order
// the ends and away notices come in.
#include "daemon/host/device_presence.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvanel::daemon {
namespace {

// Equal bytes throughout, so key_of(1) and key_of(2) are two separate devices.
Key key_of(std::uint8_t fill) {
  Key key{};
  key.fill(fill);
  return key;
}

// The steps share one DevicePresence, so each expected count builds on the rows above it and the
// order of the rows matters.
TEST(DevicePresence, HereAndListedFollowOpenAndAwayConnections) {
  const Key phone = key_of(1);
  struct Step {
    std::string what;
    std::function<void(DevicePresence&)> act;
    // Open connections first, then how many of those are away. The device is here while the first
    // is larger than the second.
    PresenceCounts counts;
    bool here;
  };
  // The flag given to ended() says whether the closing connection was away. From {2, 1}, ending
  // the away one lowers both counts to {1, 0}; ending the other then gives {0, 0}.
  const std::vector<Step> steps = {
      {"a stray end", [&](DevicePresence& p) { p.ended(phone, false); }, {0, 0}, false},
      {"a stray away", [&](DevicePresence& p) { p.set_away(phone, true); }, {0, 0}, false},
      {"one opens", [&](DevicePresence& p) { p.opened(phone); }, {1, 0}, true},
      {"a second opens", [&](DevicePresence& p) { p.opened(phone); }, {2, 0}, true},
      {"one is away", [&](DevicePresence& p) { p.set_away(phone, true); }, {2, 1}, true},
      {"the other is away", [&](DevicePresence& p) { p.set_away(phone, true); }, {2, 2}, false},
      {"a third away cannot pass the open ones", [&](DevicePresence& p) { p.set_away(phone, true); }, {2, 2}, false},
      {"one comes back", [&](DevicePresence& p) { p.set_away(phone, false); }, {2, 1}, true},
      {"the away one ends", [&](DevicePresence& p) { p.ended(phone, true); }, {1, 0}, true},
      {"the last ends", [&](DevicePresence& p) { p.ended(phone, false); }, {0, 0}, false},
  };
  DevicePresence presence;
  // A second device stays open throughout, to show that no step for the phone touches it.
  presence.opened(key_of(2));
  for (const Step& step : steps) {
    step.act(presence);
    EXPECT_EQ(presence.counts_of(phone), step.counts) << step.what;
    EXPECT_EQ(presence.here(phone), step.here) << step.what;
    // Being listed needs only an open connection, so at {2, 2} the phone is in the snapshot
    // although it is not here.
    EXPECT_EQ(presence.snapshot().contains(phone), step.counts.open > 0) << step.what;
    EXPECT_TRUE(presence.here(key_of(2))) << step.what << ": another device is apart";
  }
}

}  // namespace
}  // namespace corvanel::daemon
