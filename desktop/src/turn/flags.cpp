/*
 * Claims the shared flag with one atomic exchange and clears it when the guard holding it is
 * destroyed or assigned over.
 */
#include "desktop/src/turn/flags.hpp"

namespace corvanel::desktop {

OneAtATime::Guard& OneAtATime::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    if (flag_) flag_->store(false);
    flag_ = std::move(other.flag_);
  }
  return *this;
}

OneAtATime::Guard::~Guard() {
  // A moved-from guard holds null and frees nothing.
  if (flag_) flag_->store(false);
}

std::optional<OneAtATime::Guard> OneAtATime::take() {
  if (busy_->exchange(true)) return std::nullopt;
  return Guard(busy_);
}

}  // namespace corvanel::desktop
