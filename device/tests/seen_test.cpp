// The daemon's status record as the desktop reads it, the terminals that
// need the person, and publishing only what changed.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <boost/asio/io_context.hpp>

#include "base/task.hpp"
#include "device/seen.hpp"

namespace corvanel::device {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// The error cases below cut pieces out of this text by exact match, spacing included, so a change
// here has to be carried over to them.
constexpr const char* kStatus =
    R"({"version":"1.4.0","relay":{"configured":true,"connected":false,"error":"cannot connect","removed":false},)"
    R"("devices":[{"key":"ab","name":"phone","until":0,"here":true}],"awake":"working","holding":true})";

TEST(ReadLocal, AFullStatusReadsWithEveryField) {
  auto local = read_local(json::parse(kStatus));
  ASSERT_TRUE(local) << local.error().message;
  // The record's fields are in another order than the JSON: a device is name, here, key, until,
  // where the text has key, name, until, here.
  EXPECT_EQ(*local, (Local{"1.4.0", Relay{true, false, "cannot connect", false}, {DeviceSeen{"phone", true, "ab", 0}},
                           Awake::working, true}));
}

TEST(ReadLocal, AValueThatDoesNotMatchNamesWhatIsWrong) {
  // The first occurrence of `from` in the status is replaced by `to`; an empty `to` removes the
  // field.
  struct Case {
    std::string_view from, to, error;
  };
  for (const Case& c : {
           Case{R"("version":"1.4.0",)", "", "missing field `version`"},
           Case{R"("awake":"working")", R"("awake":"asleep")",
                "unknown variant `asleep`, expected one of `off`, `working`, `plugged` at `awake`"},
           Case{R"("holding":true)", R"("holding":"yes")", "invalid type: string, expected a boolean at `holding`"},
           Case{R"("connected":false,)", "", "missing field `relay.connected`"},
           Case{R"("until":0)", R"("until":-1)", "invalid type: number, expected a non-negative whole number at "
                                                  "`devices[0].until`"},
           Case{R"([{"key")", R"([7,{"key")", "invalid type: number, expected a map at `devices[0]`"},
           Case{R"("devices":[)", R"("devices":{"x":[)", "invalid type: map, expected a sequence at `devices`"},
       }) {
    std::string text = kStatus;
    // If `from` is not found, `replace` throws `std::out_of_range`, so a case that has gone stale
    // fails loudly and does not pass on the unchanged status.
    text.replace(text.find(c.from), c.from.size(), c.to);
    // Turning the list into a map opens one more brace, which has to be closed after the list.
    // Otherwise the parser would throw before `read_local` is reached.
    if (c.to.starts_with(R"("devices":{)")) text.replace(text.find("}],"), 3, "}]},");
    auto local = read_local(json::parse(text));
    ASSERT_FALSE(local) << text;
    EXPECT_EQ(local.error().message, c.error);
  }
  // A fault at the root has no path, so the message ends without an "at" part.
  EXPECT_EQ(read_local(json::value(nullptr)).error().message, "invalid type: null, expected a map");
}

TEST(AttentionTerms, RunningLiveTerminalsInErrorOrBlockedInListOrder) {
  // Most rows miss one condition apiece: idle, not running, dead, an empty id, or a field of the
  // wrong type. The odd rows stand before t9, so they must be passed over without ending the scan.
  auto rows = json::parse(R"([
    {"id":"t1","name":"one","running":true,"status":{"state":"blocked"}},
    {"id":"t2","name":"two","running":true,"status":{"state":"idle"}},
    {"id":"t3","name":"three","running":false,"status":{"state":"error"}},
    {"id":"t4","name":"four","running":true,"dead":true,"status":{"state":"error"}},
    {"id":"","name":"five","running":true,"status":{"state":"error"}},
    {"id":"t6","name":"six","running":true,"dead":false,"status":{"state":"error"}},
    {"id":"t7","running":"yes","status":{"state":"error"}},
    {"id":"t8","running":true,"status":"error"},
    "not a row",
    {"id":"t9","running":true,"status":{"state":"error"}}
  ])");
  // A missing name does not rule a terminal out: t9 is listed with an empty one.
  EXPECT_EQ(attention_terms(rows.as_array()),
            (std::vector<AttentionTerm>{{"t1", "one"}, {"t6", "six"}, {"t9", ""}}));
}

// Whether the receiver has a change it has not seen (and sees it now).
bool woken(asio::io_context& io, base::WatchReceiver<Seen>& receiver) {
  // Stays false when the coroutine is still waiting for a change after the poll.
  bool seen = false;
  auto task = base::spawn(io.get_executor(), [](base::WatchReceiver<Seen>& r, bool& out) -> asio::awaitable<void> {
    out = co_await r.changed();
  }(receiver, seen));
  // An earlier call may have left the context stopped for lack of work, and `poll` would then
  // return without running the new task.
  io.restart();
  io.poll();
  return seen;
}

TEST(PublishSeen, OnlyAValueThatDiffersWakesTheWatchers) {
  asio::io_context io;
  auto [sender, receiver] = base::make_watch(Seen{});
  Local local{"1", {}, {}, Awake::off, false};
  // Equal to the value the watch began with, so it must not count as a change.
  publish_seen(sender, Seen{{}, LocalAbsent{}});
  EXPECT_FALSE(woken(io, receiver));
  publish_seen(sender, Seen{{{"t1", "one"}}, local});
  EXPECT_TRUE(woken(io, receiver));
  // Built anew from the same parts, so what decides is equality of the values, not identity.
  publish_seen(sender, Seen{{{"t1", "one"}}, local});
  EXPECT_FALSE(woken(io, receiver));
  // A change deep inside the status counts.
  Seen changed{{{"t1", "one"}}, local};
  std::get<Local>(changed.local).devices.push_back(DeviceSeen{"phone", false, "ab", 5});
  publish_seen(sender, changed);
  EXPECT_TRUE(woken(io, receiver));
  // One flag inside one device differs, and the comparison has to reach down to it.
  std::get<Local>(changed.local).devices[0].here = true;
  publish_seen(sender, changed);
  EXPECT_TRUE(woken(io, receiver));
  // The terminals stay the same and the status turns into another alternative, which is a change
  // as well.
  publish_seen(sender, Seen{{{"t1", "one"}}, LocalUnreadable{}});
  EXPECT_TRUE(woken(io, receiver));
  EXPECT_EQ(receiver.borrow(), (Seen{{{"t1", "one"}}, LocalUnreadable{}}));
}

}  // namespace
}  // namespace corvanel::device
