#pragma once
// Clock: where every wait and time limit takes its time from. SystemClock is
// the real one; ManualClock stands still until a test advances it, firing the
// timers that fall due in order, so a day of timers runs in milliseconds.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <boost/asio/awaitable.hpp>

#include "base/task.hpp"
#include "base/wait_queue.hpp"

namespace boost::asio {
class io_context;
}

namespace corvanel::base {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time, for deadlines and time limits.
  virtual time_point now() const = 0;
  // Wall-clock time, for what is shown or stored.
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  // Returns once `deadline` has passed; cancellable.
  virtual asio::awaitable<void> sleep_until(time_point deadline) = 0;
  asio::awaitable<void> sleep_for(duration d) { return sleep_until(now() + d); }
};

// The clock's wall time in milliseconds since 1970; 0 before it.
std::uint64_t wall_ms(const Clock& clock);

// The operating system's clocks; sleeps are Asio steady timers.
class SystemClock final : public Clock {
 public:
  time_point now() const override;
  std::chrono::system_clock::time_point wall_now() const override;
  asio::awaitable<void> sleep_until(time_point deadline) override;
};

// A clock for tests. Time moves only through advance()/set_wall(). Sleepers
// on a single-threaded io_context that advance() is not running inside are
// run between the steps, so a sleeper that sleeps again within the advanced
// span wakes at its exact time too.
class ManualClock final : public Clock {
 public:
  ManualClock();

  time_point now() const override;
  std::chrono::system_clock::time_point wall_now() const override;
  asio::awaitable<void> sleep_until(time_point deadline) override;

  // Moves both clocks forward by `d`, firing due timers in deadline order
  // (equal deadlines in the order they were set).
  void advance(duration d);
  // Sets the wall clock; the monotonic clock does not move.
  void set_wall(std::chrono::system_clock::time_point wall);
  // Number of sleepers still waiting.
  std::size_t sleepers() const;

 private:
  struct Due {
    detail::WaitQueue sleepers;
    std::set<asio::io_context*> contexts;
  };

  mutable std::mutex mutex_;
  time_point now_;
  std::chrono::system_clock::time_point wall_;
  std::map<time_point, Due> due_;
};

// Runs `work` with a time limit: its value, or nullopt once `limit` passed
// first (the work is then cancelled and has ended when this returns).
template <class T>
asio::awaitable<std::optional<T>> timeout(Clock& clock, Clock::duration limit, asio::awaitable<T> work) {
  auto first = co_await race(std::move(work), clock.sleep_for(limit));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::optional<T>(std::move(std::get<0>(first)));
}

// The same for work without a value: true when it finished in time.
asio::awaitable<bool> timeout(Clock& clock, Clock::duration limit, asio::awaitable<void> work);

}  // namespace corvanel::base
