/*
 * Collects bytes in one buffer and cuts whole lines off its front; after each add, next() is
 * called until it gives none.
 */
#include "daemon/agents/hook_lines.hpp"

#include <utility>

namespace corvanel::daemon {

void HookLines::add(std::string_view bytes) { pending_.append(bytes); }

std::optional<std::string> HookLines::next() {
  std::size_t end = pending_.find('\n', searched_);
  if (end == std::string::npos) {
    // These bytes hold no line feed, so the next search starts after them.
    searched_ = pending_.size();
    too_long_ = pending_.size() > kMaxHookLine;
    return std::nullopt;
  }
  if (end + 1 > kMaxHookLine) {
    too_long_ = true;
    return std::nullopt;
  }
  std::string line = pending_.substr(0, end + 1);
  pending_.erase(0, end + 1);
  searched_ = 0;
  return line;
}

std::optional<std::string> HookLines::last() {
  // An unfinished line over the limit is not handed out at the end either.
  if (pending_.empty() || pending_.size() > kMaxHookLine) return std::nullopt;
  searched_ = 0;
  return std::exchange(pending_, std::string());
}

}  // namespace corvanel::daemon
