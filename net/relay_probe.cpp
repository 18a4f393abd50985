#include "net/relay_places.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/clock.hpp"
#include "base/task.hpp"

namespace corvanel::net {

namespace asio = boost::asio;

namespace {

inline constexpr Duration kPingLimit = std::chrono::seconds(12);

bool listed(const std::vector<std::string>& places, const std::string& place) {
  return std::ranges::find(places, place) != places.end();
}

// Sleeps until the schedule's end; a change of the relays pulls the end
// forward. The race drops only the notify wait: when the timer wins while
// a wake-up was just taken, that change is already in the relays this
// probe copies next, so the wake-up is not needed.
asio::awaitable<void> sleep_probe(ProbeSchedule& schedule, Places& places, base::Clock& clock) {
  schedule.sleep(clock.now(), clock.wall_now());
  for (;;) {
    auto woke = co_await base::race(clock.sleep_until(schedule.sleep_end()), places.changed().notified());
    if (woke.index() == 0) co_return;
    schedule.relays_changed(clock.now(), clock.wall_now());
  }
}

}  // namespace

asio::awaitable<std::vector<PlaceTiming>> time_places(RelayDialer dialer, std::vector<std::string> places) {
  if (places.empty()) co_return std::vector<PlaceTiming>{};
  auto ex = co_await asio::this_coro::executor;
  using Ping = decltype(asio::co_spawn(ex, std::declval<asio::awaitable<std::optional<Duration>>>(), asio::deferred));
  std::vector<Ping> pings;
  pings.reserve(places.size());
  for (const auto& place : places) {
    auto time_place = [](RelayDialer dialer, std::string place) -> asio::awaitable<std::optional<Duration>> {
      auto trip = co_await base::timeout(*dialer.clock, kPingLimit, ping_place(dialer, place));
      co_return trip ? *trip : std::nullopt;
    };
    pings.push_back(asio::co_spawn(ex, time_place(dialer, place), asio::deferred));
  }
  // All at once; the group ends when every ping has, and a cancellation of
  // this wait reaches each of them.
  auto [order, errors, trips] =
      co_await asio::experimental::make_parallel_group(std::move(pings))
          .async_wait(asio::experimental::wait_for_all(), asio::deferred);
  (void)order;
  std::vector<PlaceTiming> timings;
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (errors[i]) std::rethrow_exception(errors[i]);
    if (trips[i]) timings.push_back(PlaceTiming{places[i], *trips[i]});
  }
  co_return timings;
}

asio::awaitable<ProbeMove> probe_places(std::string current, std::shared_ptr<Places> places, RelayDialer dialer,
                                        RegistrationContext context, StartMode mode) {
  base::Clock& clock = *dialer.clock;
  ProbeSchedule schedule(mode, places->last_probe(), clock.now());
  for (;;) {
    co_await sleep_probe(schedule, *places, clock);
    const std::vector<std::string> relays = places->relays();
    if (!schedule.begin_pass(relays, current)) continue;

    std::vector<PlaceTiming> timings = co_await time_places(dialer, relays);
    auto better = pick_better_place(current, relays, timings);
    if (better) {
      // One more pass of the two before moving: a single slow answer at
      // the current place should not move the computer.
      const std::vector<std::string> pair{current, *better};
      for (const auto& again : co_await time_places(dialer, pair)) {
        for (auto& timing : timings) {
          if (timing.place == again.place) timing.round_trip = std::min(timing.round_trip, again.round_trip);
        }
      }
      better = pick_better_place(current, relays, timings);
    }
    schedule.measured(relays.size(), timings.size(), listed(relays, current));
    if (!places->store_timings(relays, std::move(timings), clock.now())) {
      schedule.pass_dropped();
      continue;
    }
    if (!better) {
      schedule.stayed();
      continue;
    }

    auto link = co_await register_at_place(dialer, *better, context);
    if (!link) {
      schedule.move_failed();
      continue;
    }
    if (listed(places->relays(), *better)) co_return ProbeMove{std::move(*better), std::move(*link)};
    // The relay stopped naming it meanwhile: this connection is dropped.
    schedule.better_gone();
  }
}

}  // namespace corvanel::net
