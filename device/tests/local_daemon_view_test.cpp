// The daemon's status record as the desktop reads it, the terminals that
// need the person, and publishing only what changed.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <boost/asio/io_context.hpp>

#include "base/task.hpp"
#include "device/local_daemon_view.hpp"

namespace corvanel::device {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

constexpr const char* kStatus =
    R"({"version":"1.4.0","relay":{"configured":true,"connected":false,"error":"cannot connect","removed":false},)"
    R"("devices":[{"key":"ab","name":"phone","until":0,"here":true}],"awake":"working","holding":true})";

// kStatus with `from` replaced by `to`.
std::string with(std::string_view from, std::string_view to) {
  std::string text = kStatus;
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The reader's text without its place.
std::string refusal(const Result<Local>& local) {
  if (local) return "read";
  std::string message = local.error().message;
  return message.substr(0, message.find(" at line "));
}

Local full() {
  return Local{"1.4.0", Relay{true, false, "cannot connect", false}, {DeviceSeen{"ab", "phone", 0, true}},
               Awake::working, true};
}

TEST(ReadLocal, TheFormsTheDaemonMayWriteRead) {
  struct Case {
    std::string text;
    Local want;
  };
  Local no_removed = full();
  Local working = full();
  Local largest = full();
  largest.devices[0].until = UINT64_MAX;
  Local listed = full();
  listed.relay = Relay{true, true, "", false};
  listed.awake = Awake::plugged;
  for (const Case& c : {
           Case{kStatus, full()},
           Case{with(R"(,"removed":false)", ""), no_removed},
           Case{with(R"("awake":"working")", R"("awake":{"working":null})"), working},
           Case{with(R"("until":0)", R"("until":18446744073709551615)"), largest},
           // Unknown members are passed over, whatever they hold.
           Case{with(R"("holding":true)", R"("holding":true,"later":{"x":[1,2]})"), full()},
           // Every record also reads as the list of its members' values in order.
           Case{R"(["1.4.0",[true,true,""],[["ab","phone",0,true]],"plugged",true])", listed},
           Case{with(R"({"key":"ab","name":"phone","until":0,"here":true})", R"(["ab","phone",0,true])"), full()},
       }) {
    auto local = read_local(c.text);
    ASSERT_TRUE(local) << c.text << ": " << local.error().message;
    EXPECT_EQ(*local, c.want) << c.text;
  }
}

TEST(ReadLocal, ARecordThatDoesNotMatchIsRefusedWithTheReadersWords) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  for (const Case& c : {
           Case{with(R"("error":"cannot connect")", R"("error":null)"), "invalid type: null, expected a string"},
           Case{with(R"("error":"cannot connect")", R"("error":7)"), "invalid type: integer `7`, expected a string"},
           Case{with(R"("awake":"working")", R"("awake":"Working")"),
                "unknown variant `Working`, expected one of `off`, `working`, `plugged`"},
           Case{with(R"("awake":"working")", R"("awake":{"working":1})"), "invalid type: integer `1`, expected unit"},
           Case{with(R"("awake":"working")", R"("awake":{})"), "invalid value: map, expected map with a single key"},
           Case{with(R"("awake":"working")", R"("awake":{"off":null,"plugged":null})"),
                "invalid value: map, expected map with a single key"},
           Case{with(R"("awake":"working")", R"("awake":{"asleep":null})"),
                "unknown variant `asleep`, expected one of `off`, `working`, `plugged`"},
           Case{with(R"("awake":"working")", R"("awake":2)"), "invalid type: integer `2`, expected string or map"},
           Case{with(R"("awake":"working")", R"("awake":null)"), "invalid type: null, expected string or map"},
           Case{with(R"("until":0)", R"("until":-1)"), "invalid value: integer `-1`, expected u64"},
           Case{with(R"("until":0)", R"("until":1.5)"), "invalid type: floating point `1.5`, expected u64"},
           Case{with(R"("until":0)", R"("until":"0")"), "invalid type: string \"0\", expected u64"},
           Case{with(R"("devices":[{"key":"ab","name":"phone","until":0,"here":true}])",
                     R"("devices":{"0":{"key":"ab","name":"phone","until":0,"here":true}})"),
                "invalid type: map, expected a sequence"},
           Case{with(R"([{"key")", R"([7,{"key")"), "invalid type: integer `7`, expected struct DeviceSeen"},
           Case{with(R"("holding":true)", R"("holding":true,"holding":false)"), "duplicate field `holding`"},
           Case{with(R"("name":"phone")", R"("name":"phone","name":"tablet")"), "duplicate field `name`"},
           Case{with(R"("holding":true)", R"("holding":"yes")"), "invalid type: string \"yes\", expected a boolean"},
           Case{R"(["1.4.0",[true,true,""],[],"off"])", "invalid length 4, expected struct Local with 5 elements"},
           Case{"null", "invalid type: null, expected struct Local"},
       }) {
    EXPECT_EQ(refusal(read_local(c.text)), c.error) << c.text;
  }
}

// A record missing several members names the first of them in the
// members' declared order, whatever order the others came in.
TEST(ReadLocal, TheMissingMemberNamedIsTheFirstInDeclaredOrder) {
  struct Case {
    std::string_view text, error;
  };
  constexpr std::string_view kRelay = R"({"configured":true,"connected":true,"error":""})";
  for (const Case& c : {
           Case{R"({})", "missing field `version`"},
           Case{R"({"holding":true,"awake":"off","devices":[],"relay":{"configured":true,"connected":true,"error":""}})",
                "missing field `version`"},
           Case{R"({"holding":true,"awake":"off","version":"1"})", "missing field `relay`"},
           Case{R"({"holding":true,"awake":"off","version":"1","relay":{"configured":true,"connected":true,"error":""}})",
                "missing field `devices`"},
           Case{R"({"holding":true,"devices":[],"version":"1","relay":{"configured":true,"connected":true,"error":""}})",
                "missing field `awake`"},
           Case{R"({"awake":"off","devices":[],"version":"1","relay":{"configured":true,"connected":true,"error":""}})",
                "missing field `holding`"},
           Case{R"({"version":"1","relay":{"removed":true,"error":""}})", "missing field `configured`"},
           Case{R"({"version":"1","relay":{"error":"","configured":true}})", "missing field `connected`"},
           Case{R"({"version":"1","relay":{"connected":true,"configured":true}})", "missing field `error`"},
           Case{R"({"version":"1","relay":R,"devices":[{"here":true,"until":1,"name":"p"}]})", "missing field `key`"},
           Case{R"({"version":"1","relay":R,"devices":[{"here":true,"until":1,"key":"k"}]})", "missing field `name`"},
           Case{R"({"version":"1","relay":R,"devices":[{"here":true,"name":"p","key":"k"}]})", "missing field `until`"},
           Case{R"({"version":"1","relay":R,"devices":[{"until":1,"name":"p","key":"k"}]})", "missing field `here`"},
       }) {
    std::string text(c.text);
    if (std::size_t at = text.find(":R,"); at != std::string::npos) text.replace(at + 1, 1, kRelay);
    EXPECT_EQ(refusal(read_local(text)), c.error) << text;
  }
}

TEST(AttentionTerms, RunningLiveTerminalsInErrorOrBlockedInListOrder) {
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
  // A failed agent is marked; one that waits keeps its plain name.
  EXPECT_EQ(attention_terms(rows),
            (std::vector<AttentionTerm>{{"t1", "one"}, {"t6", "\u26a0 six"}, {"t9", "\u26a0 "}}));
  for (const char* other : {R"({"0":{"id":"t1","running":true,"status":{"state":"blocked"}}})", "null", "\"t1\""}) {
    EXPECT_TRUE(attention_terms(json::parse(other)).empty()) << other;
  }
}

// Whether the receiver has a change it has not seen (and sees it now).
bool woken(asio::io_context& io, base::WatchReceiver<Seen>& receiver) {
  bool seen = false;
  auto task = base::spawn(io.get_executor(), [](base::WatchReceiver<Seen>& r, bool& out) -> asio::awaitable<void> {
    out = co_await r.changed();
  }(receiver, seen));
  io.restart();
  io.poll();
  return seen;
}

TEST(PublishSeen, OnlyAValueThatDiffersWakesTheWatchers) {
  asio::io_context io;
  auto [sender, receiver] = base::make_watch(Seen{});
  Local local{"1", {}, {}, Awake::off, false};
  EXPECT_FALSE(publish_seen(sender, Seen{{}, LocalAbsent{}}));
  EXPECT_FALSE(woken(io, receiver));
  EXPECT_TRUE(publish_seen(sender, Seen{{{"t1", "one"}}, local}));
  EXPECT_TRUE(woken(io, receiver));
  EXPECT_FALSE(publish_seen(sender, Seen{{{"t1", "one"}}, local}));
  EXPECT_FALSE(woken(io, receiver));
  // A change deep inside the status counts.
  Seen changed{{{"t1", "one"}}, local};
  std::get<Local>(changed.local).devices.push_back(DeviceSeen{"ab", "phone", 5, false});
  publish_seen(sender, changed);
  EXPECT_TRUE(woken(io, receiver));
  std::get<Local>(changed.local).devices[0].here = true;
  publish_seen(sender, changed);
  EXPECT_TRUE(woken(io, receiver));
  publish_seen(sender, Seen{{{"t1", "one"}}, LocalUnreadable{}});
  EXPECT_TRUE(woken(io, receiver));
  EXPECT_EQ(receiver.borrow(), (Seen{{{"t1", "one"}}, LocalUnreadable{}}));
}

}  // namespace
}  // namespace corvanel::device
