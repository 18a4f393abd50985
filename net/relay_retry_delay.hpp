#pragma once
// The jittered wait before every new relay attempt: `wait` plus up to 25 %
// of it, the fraction taken from the wall clock's reading so that computers
// that lost the relay together do not come back together.

#include <chrono>

namespace corvanel::net {

// The wall clock's microsecond digits below the millisecond, as 0 .. 0.999;
// 0 before 1970.
double relay_jitter_fraction(std::chrono::system_clock::time_point wall_now);

std::chrono::steady_clock::duration relay_retry_delay(std::chrono::steady_clock::duration wait,
                                                      std::chrono::system_clock::time_point wall_now);

}  // namespace corvanel::net
