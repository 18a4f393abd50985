#include "net/relay_retry_delay.hpp"

namespace corvanel::net {

double relay_jitter_fraction(std::chrono::system_clock::time_point wall_now) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(wall_now.time_since_epoch());
  if (since_epoch.count() < 0) return 0;
  const auto sub_second = since_epoch % seconds(1);
  return static_cast<double>(sub_second.count() / 1000 % 1000) / 1000;
}

std::chrono::steady_clock::duration relay_retry_delay(std::chrono::steady_clock::duration wait,
                                                      std::chrono::system_clock::time_point wall_now) {
  using namespace std::chrono;
  const double extra = duration<double>(wait).count() * 0.25 * relay_jitter_fraction(wall_now);
  return wait + duration_cast<steady_clock::duration>(duration<double>(extra));
}

}  // namespace corvanel::net
