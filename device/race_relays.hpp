#pragma once
// The loop that runs a dial's race: it starts each attempt the race asks for
// as a task of its own, and takes the attempts' outcomes from one inbox,
// against the race's deadline. The first attempt that pairs wins; every
// other attempt, with its link, ends when the loop returns. The link type is
// left open so the race can be run on links that tests make up.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/task.hpp"
#include "core/result.hpp"
#include "device/dial_race.hpp"

namespace corvanel::device {

// One attempt at one relay, from the dial URL to the relay's pairing.
template <class Link>
using RelayAttempt = std::function<boost::asio::awaitable<Result<Link, RelayError>>(std::string relay)>;

template <class Link>
struct RaceWon {
  std::string relay;
  Link link;
};

namespace detail {

template <class Link>
struct AttemptDone {
  std::string relay;
  Result<Link, RelayError> outcome;
};

// Owns what it uses but the clock: it may still be winding down, cancelled,
// after the dial has returned.
template <class Link>
boost::asio::awaitable<void> run_attempt(base::Clock& clock, RelayAttempt<Link> attempt, std::string relay,
                                         Duration delay, base::Sender<AttemptDone<Link>> inbox) {
  if (delay > Duration::zero()) co_await clock.sleep_for(delay);
  auto outcome = co_await attempt(relay);
  (void)inbox.send(AttemptDone<Link>{std::move(relay), std::move(outcome)});
}

}  // namespace detail

template <class Link>
boost::asio::awaitable<Result<RaceWon<Link>, RelayError>> race_relays(base::Clock& clock, std::string_view first_relay,
                                                                      const std::vector<std::string>& other_relays,
                                                                      RelayAttempt<Link> attempt) {
  using Done = detail::AttemptDone<Link>;
  auto executor = co_await boost::asio::this_coro::executor;
  auto [inbox, finished] = base::make_channel<Done>();
  base::TaskSet attempts;
  DialRace race(first_relay, other_relays, clock.now());
  for (;;) {
    for (DialStart& start : race.take_starts())
      attempts.spawn(executor, detail::run_attempt<Link>(clock, attempt, std::move(start.relay), start.delay, inbox));
    if (const auto& outcome = race.outcome()) co_return *outcome;

    std::optional<Done> done;
    if (const auto deadline = race.deadline()) {
      // An outcome taken in the same turn as the deadline counts first: the
      // next turn measures its two seconds afresh anyway.
      auto [taken, passed] = co_await base::race_both(finished.recv(), clock.sleep_until(*deadline));
      if (!taken) {
        race.deadline_passed(clock.now());
        continue;
      }
      done = std::move(*taken);
    } else {
      done = co_await finished.recv();
    }
    // The loop holds a sender itself, so the inbox cannot end.
    if (!done) co_return RelayError{RelayError::HostOffline{}};
    if (done->outcome) co_return RaceWon<Link>{std::move(done->relay), std::move(*done->outcome)};
    race.failed(done->relay, std::move(done->outcome).error(), clock.now());
  }
}

}  // namespace corvanel::device
