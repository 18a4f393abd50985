#pragma once
// The readings the pure network state machines take from their loops: the
// monotonic clock for every wait and limit, and the wall clock where the two
// are compared (the relay notices a computer that slept).

#include <chrono>

namespace corvanel::net {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;
using WallInstant = std::chrono::system_clock::time_point;

}  // namespace corvanel::net
