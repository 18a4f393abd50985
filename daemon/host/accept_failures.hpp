#pragma once
// How the local accept loop tells of failures that pass (no free
// descriptors and the like): at most one line per interval, each with the
// number of failures since the line before, so a daemon out of descriptors
// does not write ten lines a second while it waits.

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/log.hpp"

namespace corvanel::daemon {

class AcceptFailures {
 public:
  using time_point = base::Clock::time_point;
  static constexpr auto kInterval = base::RepeatedLines::kInterval;

  // A failed accept: the line to log, when one is due.
  std::optional<std::string> failed(std::string_view reason, time_point now);
  // An accepted connection: a line when failures are still untold and one
  // is due, so the count of the last ones is not lost.
  std::optional<std::string> accepted(time_point now);

 private:
  base::RepeatedLines lines_;
  std::string reason_;
};

}  // namespace corvanel::daemon
