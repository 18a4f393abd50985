// The path keeper's schedule on a manual clock: when attempts start after
// a new viewing, a retry and an address change, how a path in use is
// watched and dropped after three slow looks, and the end with the session.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "base/clock.hpp"
#include "base/watch.hpp"
#include "device/path_keeper.hpp"

namespace corvanel::device {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Span = std::chrono::milliseconds;

// One attempt's plan: how long it takes, and the path it yields, if any.
struct Plan {
  // A default plan takes no time and yields no path, which makes it an attempt that fails the
  // moment it starts.
  Span takes{0};
  bool succeeds = false;
  std::vector<PathLook> looks;  // what the path shows at each 10 s look
};

// Times count from the start of the run on the manual clock. That clock moves in 100 ms steps, so
// an expected time must be a multiple of 100 ms to match exactly.
struct KeeperRun {
  std::vector<Span> attempts;  // when each started
  std::vector<Span> drops;     // when drop-direct was sent
  bool ended = false;
  Span ended_at{0};
};

// The keeper over scripted parts for `span`; `at` changes the world at
// given times (views, addresses, route).
struct Scenario {
  // Used up front to back, one per attempt. Once the list is empty a further attempt gets a
  // default plan and fails, yet its start is still recorded, so an unexpected attempt shows up in
  // the comparison.
  std::deque<Plan> plans;
  // Sorted by time, and actions with the same time run in the order they were added.
  std::multimap<Span, std::function<void()>> at;
  Span span{200000};
  Span retry{30000};
};

// Holds the sending and the receiving end of both watches the keeper listens to. Scheduled actions
// and the keeper's parts refer back to this object, so it has to outlive the run.
class Keeper {
 public:
  Keeper() {
    auto [vs, vr] = base::make_watch(ViewCounts{});
    views.emplace(std::move(vs));
    view_receiver.emplace(std::move(vr));
    auto [rs, rr] = base::make_watch(net::WaysStatus{});
    route.emplace(std::move(rs));
    route_receiver.emplace(std::move(rr));
  }

  // The two numbers move independently: `active` is what is viewed now, `rises` tells one viewing
  // from the next. Going from (1, 1) to (2, 1) is no new viewing, while going from (0, 1) to (1,
  // 2) is one.
  void view(std::uint64_t active, std::uint64_t rises) { views->send(ViewCounts{active, rises}); }
  void direct(bool on) { route->send(net::WaysStatus{on, false}); }
  // Destroying the sender is the signal that the session is over. After this `direct` must not be
  // called, because it dereferences `route` without a check.
  void end_session() { route.reset(); }

  KeeperRun run(Scenario scenario) {
    asio::io_context io;
    base::ManualClock clock;
    const auto began = clock.now();
    auto since = [&] { return std::chrono::duration_cast<Span>(clock.now() - began); };
    KeeperRun out;
    std::deque<Plan> plans = std::move(scenario.plans);
    KeeperParts parts;
    // Reads the member at the moment of the call, so an address set by a scheduled action is found
    // by the keeper's next check.
    parts.addresses = [this]() -> asio::awaitable<Addresses> { co_return addresses; };
    parts.drop_direct = [&] { out.drops.push_back(since()); };
    parts.attempt = [&]() -> asio::awaitable<Result<KeptPath>> {
      // Recorded before the sleep, so the list holds start times even for an attempt that takes
      // long or is cut short.
      out.attempts.push_back(since());
      Plan plan;
      if (!plans.empty()) {
        plan = std::move(plans.front());
        plans.pop_front();
      }
      co_await clock.sleep_for(plan.takes);
      if (!plan.succeeds) co_return Error("no path");
      // The session may have ended while the attempt slept, which leaves no sender to use.
      // Otherwise the route is marked direct before the path is returned, so the keeper finds it
      // in use when it begins to watch.
      if (route) direct(true);
      // The look function is used after this coroutine has finished, so the queue and the last
      // look live on the heap, shared by the function and its copies.
      auto looks = std::make_shared<std::deque<PathLook>>(plan.looks.begin(), plan.looks.end());
      auto last = std::make_shared<PathLook>();
      KeptPath kept;
      // Lies between the 10 ms of `quick` and the 80 ms of `slow`, so those two helpers fall on
      // opposite sides of it.
      kept.threshold = 50ms;
      // When the scripted looks run out, the last one is repeated. A plan without looks gives a
      // default look every time.
      kept.look = [looks, last] {
        if (!looks->empty()) {
          *last = looks->front();
          looks->pop_front();
        }
        return *last;
      };
      co_return kept;
    };
    auto retry = scenario.retry;
    asio::co_spawn(
        io,
        [&, parts = std::move(parts)]() mutable -> asio::awaitable<void> {
          co_await run_path_keeper(std::move(parts), *route_receiver, *view_receiver, retry, clock);
          out.ended = true;
          out.ended_at = since();
        },
        asio::detached);
    auto next = scenario.at.begin();
    // The clock reads `passed` at the top of a round. Actions due by then run first, then the
    // keeper gets to react, and time moves on after that, so a reaction is stamped with the time
    // of its cause.
    for (Span passed{0}; passed <= scenario.span && !out.ended; passed += 100ms) {
      while (next != scenario.at.end() && next->first <= passed) {
        next->second();
        ++next;
      }
      // One handler can queue another, so polling goes on until a pass runs nothing. Otherwise
      // work belonging to this instant would be stamped 100 ms late.
      while (io.poll() > 0) {
      }
      if (out.ended) break;
      clock.advance(100ms);
    }
    // The loop's last step leaves the clock 100 ms past the span, for example at 55.1 s for a span
    // of 55 s. Handlers made ready by that step run here.
    while (io.poll() > 0) {
    }
    // Copied before the session is closed below, so `ended` tells whether the keeper stopped by
    // itself or through a scheduled action, not through this cleanup.
    KeeperRun seen = out;
    // The keeper still running ends with its session.
    end_session();
    // The keeper's coroutine refers to `out`, `clock` and other locals of this function, so it has
    // to finish before they go away.
    while (io.poll() > 0) {
    }
    return seen;
  }

  Addresses addresses;
  std::optional<base::WatchSender<ViewCounts>> views;
  std::optional<base::WatchReceiver<ViewCounts>> view_receiver;
  std::optional<base::WatchSender<net::WaysStatus>> route;
  std::optional<base::WatchReceiver<net::WaysStatus>> route_receiver;
};

Plan fails() { return Plan{}; }
// The attempt takes 0 ms, so the path begins at the attempt's own start time.
Plan path_with(std::vector<PathLook> looks) { return Plan{0ms, true, std::move(looks)}; }
PathLook slow(std::uint64_t total) { return PathLook{total, 80ms}; }
PathLook quick(std::uint64_t total) { return PathLook{total, 10ms}; }

TEST(PathKeeper, Schedule) {
  auto address = [](const char* text) { return boost::asio::ip::make_address(text); };
  struct Case {
    const char* name;
    std::function<Scenario(Keeper&)> make;
    std::vector<Span> attempts;
    std::vector<Span> drops;
  };
  std::vector<Case> cases{
      {"nothing viewed: no attempt",
       [](Keeper&) { return Scenario{}; }, {}, {}},
      {"a first view: at once after 1 s, once more 30 s after a failure, then none",
       [](Keeper& k) {
         Scenario s;
         s.plans = {fails(), fails(), fails()};
         s.at.emplace(Span(0), [&k] { k.view(1, 1); });
         return s;
       },
       {1000ms, 31000ms}, {}},
      {"a second view while the first is forwarded starts nothing",
       [](Keeper& k) {
         Scenario s;
         s.plans = {fails(), fails(), fails()};
         s.at.emplace(Span(0), [&k] { k.view(1, 1); });
         // More is viewed, but `rises` stays at 1, so the attempts match those of the case before.
         s.at.emplace(Span(50000), [&k] { k.view(2, 1); });
         return s;
       },
       {1000ms, 31000ms}, {}},
      {"nothing viewed any more: the retry is not made",
       [](Keeper& k) {
         Scenario s;
         s.plans = {fails(), fails()};
         s.at.emplace(Span(0), [&k] { k.view(1, 1); });
         s.at.emplace(Span(5000), [&k] { k.view(0, 1); });
         return s;
       },
       {1000ms}, {}},
      {"a new view while a retry is due: 1 s later, and the budget is 2 again",
       [](Keeper& k) {
         Scenario s;
         s.plans = {fails(), fails(), fails(), fails()};
         s.at.emplace(Span(0), [&k] { k.view(1, 1); });
         s.at.emplace(Span(10000), [&k] { k.view(0, 1); });
         // The new viewing at 20 s gives an attempt at 21 s and a retry at 51 s. The retry that
         // the first failure had set for 31 s is not made.
         s.at.emplace(Span(20000), [&k] { k.view(1, 2); });
         return s;
       },
       {1000ms, 21000ms, 51000ms}, {}},
      {"an address change: at the next check, and 30 s later once more",
       [address](Keeper& k) {
         Scenario s;
         s.plans = {fails(), fails(), fails(), fails()};
         s.at.emplace(Span(0), [&k] { k.view(1, 1); });
         // With checks at 31 + 3n seconds, the one at 97 s is too early and the one at 100 s sees
         // the change. The retry follows at 130 s.
         s.at.emplace(Span(98500), [&k, address] { k.addresses = {address("192.0.2.7")}; });
         return s;
       },
       // The checks run every 3 s from the failure at 31 s; a change at
       // 98.5 s is seen by the check at 100 s.
       {1000ms, 31000ms, 100000ms, 130000ms}, {}},
      {"three slow looks drop the path once; a fourth sends nothing",
       [](Keeper& k) {
         Scenario s;
         // The path begins at 1 s and is looked at every 10 s, so the third slow look falls at 31
         // s. Dropping is merely recorded here and the route stays direct, so the looks at 41 s
         // and 51 s still happen.
         s.plans = {path_with({slow(1000), slow(2000), slow(3000), slow(4000), slow(5000)})};
         s.at.emplace(Span(0), [&k] { k.view(1, 1); });
         s.span = Span(55000);
         return s;
       },
       {1000ms}, {31000ms}},
      {"a busy interval starts the count again",
       [](Keeper& k) {
         Scenario s;
         // The total jumps by 299000 between the looks at 11 s and 21 s, which clears the count.
         // The slow looks at 31 s, 41 s and 51 s then make three.
         s.plans = {path_with({slow(1000), slow(300000), slow(301000), slow(302000), slow(303000)})};
         s.at.emplace(Span(0), [&k] { k.view(1, 1); });
         s.span = Span(55000);
         return s;
       },
       {1000ms}, {51000ms}},
      {"a quick look starts the count again",
       [](Keeper& k) {
         Scenario s;
         s.plans = {path_with({slow(1), slow(2), quick(3), slow(4), slow(5)})};
         s.at.emplace(Span(0), [&k] { k.view(1, 1); });
         // Ends before the look at 61 s, which would repeat the last slow one and be the third in
         // a row.
         s.span = Span(55000);
         return s;
       },
       {1000ms}, {}},
      {"a path of 10 minutes: the next attempt at once after it",
       [](Keeper& k) {
         Scenario s;
         s.plans = {path_with({}), fails(), fails()};
         s.at.emplace(Span(0), [&k] { k.view(1, 1); });
         // The path lasts from 1 s to 601 s. The attempt at 601 s fails and its retry comes 30 s
         // later, at 631 s.
         s.at.emplace(Span(601000), [&k] { k.direct(false); });
         s.span = Span(700000);
         return s;
       },
       {1000ms, 601000ms, 631000ms}, {}},
      {"a path of 20 s: the next attempt 30 s after it",
       [](Keeper& k) {
         Scenario s;
         s.plans = {path_with({}), fails(), fails()};
         s.at.emplace(Span(0), [&k] { k.view(1, 1); });
         // Here the path lasts from 1 s to 21 s, so the pause puts the next attempt at 21 + 30 =
         // 51 s and the retry at 81 s.
         s.at.emplace(Span(21000), [&k] { k.direct(false); });
         s.span = Span(120000);
         return s;
       },
       {1000ms, 51000ms, 81000ms}, {}},
      {"a shorter retry pause",
       [](Keeper& k) {
         Scenario s;
         s.plans = {fails(), fails()};
         s.retry = Span(5000);
         s.at.emplace(Span(0), [&k] { k.view(1, 1); });
         return s;
       },
       {1000ms, 6000ms}, {}},
  };
  for (const Case& c : cases) {
    Keeper keeper;
    KeeperRun run = keeper.run(c.make(keeper));
    EXPECT_EQ(run.attempts, c.attempts) << c.name;
    EXPECT_EQ(run.drops, c.drops) << c.name;
    EXPECT_FALSE(run.ended) << c.name;
  }
}

TEST(PathKeeper, EndsWithTheSessionInEveryState) {
  struct Case {
    const char* name;
    Plan plan;
    std::uint64_t active;
    Span end_at;
  };
  // The end times are chosen to hit the named state: 0.5 s is before the attempt at 1 s, 5 s is
  // inside an attempt running from 1 s to 21 s, and 15 s is between the looks at 11 s and 21 s.
  std::vector<Case> cases{
      {"waiting with nothing viewed", fails(), 0, Span(5000)},
      {"in the pause", fails(), 1, Span(500)},
      {"during an attempt", Plan{Span(20000)}, 1, Span(5000)},
      {"watching a path", path_with({slow(1), slow(2)}), 1, Span(15000)},
  };
  for (const Case& c : cases) {
    Keeper keeper;
    Scenario s;
    s.plans = {c.plan};
    s.at.emplace(Span(0), [&keeper, &c] { keeper.view(c.active, 1); });
    s.at.emplace(c.end_at, [&keeper] { keeper.end_session(); });
    KeeperRun run = keeper.run(std::move(s));
    EXPECT_TRUE(run.ended) << c.name;
    // Equality means that the keeper leaves within the step in which the session ends, without
    // first sitting out the sleep it was in.
    EXPECT_EQ(run.ended_at, c.end_at) << c.name;
    EXPECT_TRUE(run.drops.empty()) << c.name;
  }
}

}  // namespace
}  // namespace corvanel::device
