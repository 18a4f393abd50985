#include "daemon/host/accept_failures.hpp"

namespace corvanel::daemon {
namespace {

std::string failures(std::size_t count) { return std::to_string(count) + (count == 1 ? " failure" : " failures"); }

}  // namespace

std::optional<std::string> AcceptFailures::failed(std::string_view reason, time_point now) {
  ++untold_;
  reason_ = reason;
  if (!due(now)) return std::nullopt;
  std::string line = "local listener cannot accept a connection (" + reason_;
  if (untold_ > 1) line += "; " + failures(untold_) + " since the last line";
  line += "); trying again";
  last_line_ = now;
  untold_ = 0;
  return line;
}

std::optional<std::string> AcceptFailures::accepted(time_point now) {
  if (untold_ == 0 || !due(now)) return std::nullopt;
  std::string line = "local listener accepts connections again (" + failures(untold_) +
                     " since the last line, the last: " + reason_ + ")";
  last_line_ = now;
  untold_ = 0;
  return line;
}

}  // namespace corvanel::daemon
