#pragma once
// The body of a `term` stream once routing found its terminal: the
// terminal bridge, with the terminal's size hold.

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "daemon/serving/services.hpp"

namespace corvanel::daemon {

boost::asio::awaitable<void> serve_term_stream(OpenedStream opened, base::Clock& clock);

}  // namespace corvanel::daemon
