#pragma once
// The daemon logs through the programs' one line writer.

#include "base/log.hpp"

namespace corvanel::daemon {

using base::log_line;

}  // namespace corvanel::daemon
