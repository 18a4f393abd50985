#pragma once
// The path keeper of one session to a computer: while a terminal or chat of
// that computer is viewed it makes direct-path attempts (at most two after
// each new viewing or change of this machine's addresses), watches a path
// in use every 10 s and asks the session to go back to the relay after
// three slow looks in a row, and ends with the session. The decisions are
// a state machine; the loop around it only waits and runs attempts.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "base/clock.hpp"
#include "base/watch.hpp"
#include "core/result.hpp"
#include "device/forwarding.hpp"
#include "device/p2p.hpp"

namespace corvanel::device {

using Instant = base::Clock::time_point;
using Addresses = std::vector<boost::asio::ip::address>;

inline constexpr std::chrono::milliseconds kDefaultRetry{30000};

// When to try, from what the keeper has seen.
class KeeperState {
 public:
  enum class Next { Wait, Pause, Attempt, ReadAddresses };
  explicit KeeperState(base::Clock::duration retry) : retry_(retry) {}

  // The first half of the check: ReadAddresses asks for the second half.
  Next check_views(const ViewCounts& views) const;
  // The second half: Attempt or Wait.
  Next check_addresses(const Addresses& addresses, Instant now) const;
  // When the wait's timer runs out; none while nothing is viewed.
  std::optional<Instant> timer(const ViewCounts& views, Instant now) const;
  // False when nothing is viewed any more; otherwise spends the budget.
  bool begin_attempt(const ViewCounts& views, const Addresses& addresses);
  void attempt_failed(Instant now);
  void path_ended(Instant now, Instant taken);

  int budget() const { return budget_; }
  std::optional<Instant> deadline() const { return deadline_; }

 private:
  base::Clock::duration retry_;
  std::uint64_t seen_rises_ = 0;
  Addresses seen_addresses_;
  int budget_ = 0;
  std::optional<Instant> deadline_;
};

// Two readings of a path in use.
struct PathLook {
  std::uint64_t bytes_sent = 0;  // in total so far
  std::chrono::nanoseconds round_trip{};
};

// Strikes of a path in use: a look is slow when the round trip is above
// the threshold with under 200000 bytes sent since the last look.
class PathMonitor {
 public:
  explicit PathMonitor(std::chrono::nanoseconds threshold) : threshold_(threshold) {}
  // True exactly when this look made the third strike in a row.
  bool look(const PathLook& reading);

 private:
  std::chrono::nanoseconds threshold_;
  int strikes_ = 0;
  std::uint64_t previous_bytes_ = 0;
};

// A path the attempt put in use.
struct KeptPath {
  std::function<PathLook()> look;
  std::chrono::nanoseconds threshold{};
  std::shared_ptr<void> hold;  // the keeper's handle, let go after the path
};

// What the loop calls: an attempt, this machine's addresses, and the
// session's drop-direct command.
struct KeeperParts {
  std::function<boost::asio::awaitable<Result<KeptPath>>()> attempt;
  std::function<boost::asio::awaitable<Addresses>()> addresses;
  std::function<void()> drop_direct;
};

// The loop over any parts and the session's route state; returns once the
// session ended.
boost::asio::awaitable<void> run_path_keeper(KeeperParts parts, base::WatchReceiver<net::WaysStatus> route,
                                             base::WatchReceiver<ViewCounts> views, base::Clock::duration retry,
                                             base::Clock& clock);

// The keeper with real attempts and this machine's addresses.
boost::asio::awaitable<void> path_keeper(P2pSettings settings, SessionLink link,
                                         base::WatchReceiver<ViewCounts> views, base::Clock& clock);

}  // namespace corvanel::device
