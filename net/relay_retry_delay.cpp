#include "net/relay_retry_delay.hpp"

namespace corvanel::net {

std::chrono::steady_clock::duration relay_retry_delay(std::chrono::steady_clock::duration wait,
                                                      std::chrono::system_clock::time_point wall_now) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(wall_now.time_since_epoch());
  // The microsecond digits below the millisecond: 0 .. 999, as 0 .. 0.999.
  double fraction = 0;
  if (since_epoch.count() >= 0) {
    const auto sub_second = since_epoch % seconds(1);
    fraction = static_cast<double>(sub_second.count() / 1000 % 1000) / 1000;
  }
  const double extra = duration<double>(wait).count() * 0.25 * fraction;
  return wait + duration_cast<steady_clock::duration>(duration<double>(extra));
}

}  // namespace corvanel::net
