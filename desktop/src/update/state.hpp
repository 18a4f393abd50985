#pragma once
// The one update state of the process, the steps that move it (one
// transition function), and Updates: the state in a watch cell with the
// pending archive, the two check times and the restart mark beside it.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/json/value.hpp>

#include "base/watch.hpp"
#include "desktop/src/update/archive.hpp"

namespace corvanel::desktop {

namespace update {
// This copy never looks: "DiskImage", "TestHome" (CORVANEL_HOME without
// CORVANEL_UPDATE_URL) or "Debug" (built without an update key, or with
// no server to ask).
struct Off {
  std::string why;
  friend bool operator==(const Off&, const Off&) = default;
};
// `checked`: seconds since 1970 when the last check ended quietly.
struct Idle {
  std::optional<std::uint64_t> checked;
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Checking {
  bool manual = false;
  friend bool operator==(const Checking&, const Checking&) = default;
};
struct Downloading {
  std::string version;
  std::uint64_t got = 0;
  std::optional<std::uint64_t> of;
  friend bool operator==(const Downloading&, const Downloading&) = default;
};
struct Ready {
  std::string version;
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Failed {
  std::string why;
  friend bool operator==(const Failed&, const Failed&) = default;
};

struct Ask {
  bool manual = false;
};
struct Current {
  std::uint64_t at = 0;
};
struct Found {
  std::string version;
};
struct Progress {
  std::optional<std::uint64_t> of;
  std::uint64_t chunk = 0;
};
struct Downloaded {};
// `loud`: a person asked, so the failure stays to be seen.
struct Fail {
  std::string why;
  std::uint64_t at = 0;
  bool loud = false;
};
}  // namespace update

using UpdateState =
    std::variant<update::Off, update::Idle, update::Checking, update::Downloading, update::Ready, update::Failed>;
using UpdateStep =
    std::variant<update::Ask, update::Current, update::Found, update::Progress, update::Downloaded, update::Fail>;

// The next state; a step not allowed from `state` leaves it as it is.
UpdateState update_transition(const UpdateState& state, const UpdateStep& step);

// Received pieces batched into Progress steps: a step once at least
// kProgressBytes are counted, carrying the count; the last few bytes of a
// download stay unreported.
inline constexpr std::uint64_t kProgressBytes = 262144;
class ProgressCounter {
 public:
  std::optional<update::Progress> add(std::uint64_t piece, std::optional<std::uint64_t> total);

 private:
  std::uint64_t counted_ = 0;
};

// {"is": variant, its members in order}.
boost::json::value update_state_json(const UpdateState& state);
// {"state": ..., "version": the running version}: update_state's answer
// and every "update" event's payload.
boost::json::value update_answer(const UpdateState& state, std::string_view version);

// Seconds since 1970 of a wall time; 0 before 1970.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point when);

// What the start chooses: "DiskImage", then "TestHome", then "Debug", else Idle.
struct StartFacts {
  bool disk_image = false;
  bool have_key_and_server = false;
  bool test_home = false;
  bool update_url = false;
};
UpdateState initial_update_state(const StartFacts& facts);

class Updates {
 public:
  using Time = std::chrono::system_clock::time_point;
  struct Times {
    std::optional<Time> completed;
    std::optional<Time> attempted;
  };

  explicit Updates(UpdateState initial);

  // Applies one step under the cell's lock; wakes readers and answers true
  // only when the state really changed.
  bool apply(const UpdateStep& step);
  UpdateState read() const { return cell_.borrow(); }
  // Stores `state` whatever it was (a failed install) and wakes readers.
  void replace(UpdateState state) { cell_.send(std::move(state)); }
  // A reader that counts the current state as seen.
  base::WatchReceiver<UpdateState> subscribe() const { return cell_.subscribe(); }

  void store_pending(VerifiedArchive archive);
  std::optional<VerifiedArchive> take_pending();

  Times times() const;
  void set_attempted(Time when);
  void set_completed(Time when);

  void mark_restart();
  // The mark, taken: true once after mark_restart.
  bool take_restart();

 private:
  base::WatchSender<UpdateState> cell_;
  mutable std::mutex pending_lock_;
  std::optional<VerifiedArchive> pending_;
  mutable std::mutex times_lock_;
  Times times_;
  std::mutex restart_lock_;
  bool restart_ = false;
};

}  // namespace corvanel::desktop
