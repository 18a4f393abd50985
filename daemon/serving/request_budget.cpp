/*
 * Moves each stream's share of the connection's total up or down under one lock.
 */
#include "daemon/serving/request_budget.hpp"

namespace corvanel::daemon {

bool RequestBudget::resize(std::size_t held, std::size_t wanted) {
  std::lock_guard lock(mutex_);
  std::size_t others = used_ - held;
  // Shrinking is never refused, so the destructor's hold(0) succeeds.
  if (wanted > held && wanted > limit_ - others) return false;
  used_ = others + wanted;
  return true;
}

bool RequestShare::hold(std::size_t bytes) {
  if (bytes == held_) return true;
  if (!budget_->resize(held_, bytes)) return false;
  held_ = bytes;
  return true;
}

}  // namespace corvanel::daemon
