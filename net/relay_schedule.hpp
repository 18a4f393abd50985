#pragma once
// The schedule of the computer's standing relay connection: where and under
// which limit the next registration runs, how failures and the ends of a
// connected period move it between places and lengthen the wait, and what
// is logged and recorded on the way. Pure: the relay loop tells it what
// happened and when, sleeps `relay_retry_delay` of the waits it answers,
// and logs and records the texts it gives.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/relay_error.hpp"
#include "net/instants.hpp"

namespace corvanel::net {

// How the place probe starts after a registration.
enum class StartMode : std::uint8_t { Normal, Settling, Soon };

// What the schedule asks of the relay places.
class RelayPlaceList {
 public:
  virtual ~RelayPlaceList() = default;
  virtual std::string best_place() = 0;
  // The next place to try, leaving out `tried`; none when every place was.
  virtual std::optional<std::string> next_place(const std::vector<std::string>& tried) = 0;
};

inline constexpr Duration kRelayAttemptLimit = std::chrono::seconds(4);

struct RelayAttempt {
  std::string place;
  std::optional<Duration> limit;  // none: no limit of its own
  bool take_pending = false;      // register nothing: take the move's connection
};

// After a failure or the end of a connected period.
struct RelayAfter {
  std::optional<std::string> record;  // for the places' status
  std::vector<std::string> log;       // lines for standard error, in order
  std::optional<Duration> wait;       // before the next attempt (jitter not added); none: at once
};

struct RelayRegistered {
  std::string place;  // for the places' `connected_at`
  StartMode probe_mode;
  std::string log;
};

class RelaySchedule {
 public:
  RelaySchedule(RelayPlaceList& places, std::string host_id);

  const std::string& current_place() const { return current_; }

  RelayAttempt begin_attempt(Instant now);
  RelayAfter failed(const RelayError& error, Instant now);
  // The attempt ran out of its limit.
  RelayAfter timed_out(Instant now);
  RelayRegistered registered();

  // Ends of a connected period.
  // `why` goes into the log line only, the status keeps the plain text.
  RelayAfter lost(std::string_view why);
  RelayAfter silent();
  RelayAfter asleep();
  RelayAfter replaced(Instant now);
  // The probe registered at `nearer`; its connection is taken by the next
  // attempt, at once. A "replaced" close that the loop reads in the same
  // turn as the probe's connection is the relay retiring the old connection
  // for this very move: the loop takes the move instead, and the close never
  // counts as a replace.
  RelayAfter moved(std::string nearer);

 private:
  struct Streak {
    Instant first;
    int count;
  };

  RelayAfter ended(std::string text);
  // Sleeps the wait and doubles it for the next time.
  std::optional<Duration> take_wait();

  RelayPlaceList& places_;
  std::string host_id_;
  std::string current_;
  std::vector<std::string> tried_;
  Duration wait_;
  Duration round_wait_;
  bool unlimited_ = false;
  std::optional<Streak> streak_;
  bool troubled_ = false;
  StartMode start_mode_ = StartMode::Normal;
  std::string last_error_text_;
  std::optional<Instant> last_replaced_;
  bool pending_ = false;
  Instant attempt_start_{};
  bool attempt_timed_out_ = false;
};

}  // namespace corvanel::net
