/*
 * Turns accept results into occasional log lines. Both methods share one line limiter and the last
 * failure's reason, so a success can report failures that were held back.
 */
#include "daemon/host/accept_failures.hpp"

namespace corvanel::daemon {

std::optional<std::string> AcceptFailures::failed(std::string_view reason, time_point now) {
  // Kept even when no line is due, because accepted() may name it later.
  reason_ = reason;
  return lines_.take("local listener cannot accept a connection (" + reason_ + "); trying again", now);
}

std::optional<std::string> AcceptFailures::accepted(time_point now) {
  auto count = lines_.untold(now);
  if (!count) return std::nullopt;
  return "local listener accepts connections again (" + std::to_string(*count) +
         (*count == 1 ? " failure" : " failures") + " since the last line, the last: " + reason_ + ")";
}

}  // namespace corvanel::daemon
