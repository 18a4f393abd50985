/*
 * Keeps, for each terminal, its viewers and the owner whose size is in force. The order of the
 * viewers matters: set_locked puts a viewer that takes the size at the back and a newly waiting
 * follower at the front, and drop_viewer searches from the back for a successor. The public
 * methods lock the mutex and report sizes; resizing the terminal is left to the caller.
 */
#include "daemon/terminals/viewer_sizes.hpp"

#include <algorithm>

namespace corvanel::daemon {

namespace {

void remove_viewer(TermSizes& term, std::uint64_t id) {
  std::erase_if(term.viewers, [&](const ViewerSize& v) { return v.id == id; });
}

}  // namespace

std::string viewer_key(std::string_view tmux_socket, std::string_view term_id) {
  std::string key(tmux_socket);
  key += '/';
  key += term_id;
  return key;
}

ViewerRegistration ViewerSizes::register_viewer(std::string key, TermSize size, bool follows) {
  std::lock_guard lock(mutex_);
  ViewerRegistration registration{ViewerHandle{std::move(key), next_id_++, follows}, false};
  // The mutex is already held and is not recursive, so calling set_viewer_size here would
  // deadlock.
  registration.holds = set_locked(registration.handle, size, false);
  return registration;
}

bool ViewerSizes::set_viewer_size(const ViewerHandle& handle, TermSize size, bool take) {
  std::lock_guard lock(mutex_);
  return set_locked(handle, size, take);
}

bool ViewerSizes::set_locked(const ViewerHandle& handle, TermSize size, bool take) {
  // Creates a missing entry, so a viewer that resizes after forget_where is entered afresh and,
  // being alone, becomes the owner.
  TermSizes& term = terms_[handle.key];
  bool others = std::any_of(term.viewers.begin(), term.viewers.end(),
                            [&](const ViewerSize& v) { return v.id != handle.id; });
  // If viewer 1 owns the size and viewer 2 joins as a follower, 2 is only recorded. With `take`,
  // as the owner, or with nobody else there, it falls through and gets the size.
  if (others && handle.follows && !take && term.owner != handle.id) {
    auto own = std::find_if(term.viewers.begin(), term.viewers.end(),
                            [&](const ViewerSize& v) { return v.id == handle.id; });
    if (own != term.viewers.end()) {
      own->size = size;
      own->follows = true;
    } else {
      term.viewers.insert(term.viewers.begin(), ViewerSize{handle.id, size, true});
    }
    return false;
  }
  remove_viewer(term, handle.id);
  term.viewers.push_back(ViewerSize{handle.id, size, handle.follows});
  term.owner = handle.id;
  return true;
}

std::optional<TermSize> ViewerSizes::claim_viewer_size(const ViewerHandle& handle) {
  std::lock_guard lock(mutex_);
  auto found = terms_.find(handle.key);
  // The owner's size is already in force, so typing in its window causes no resize.
  if (found == terms_.end() || found->second.owner == handle.id) return std::nullopt;
  for (const ViewerSize& v : found->second.viewers) {
    if (v.id == handle.id) {
      found->second.owner = handle.id;
      return v.size;
    }
  }
  return std::nullopt;
}

std::optional<TermSize> ViewerSizes::drop_viewer(const ViewerHandle& handle) {
  std::lock_guard lock(mutex_);
  auto found = terms_.find(handle.key);
  if (found == terms_.end()) return std::nullopt;
  TermSizes& term = found->second;
  remove_viewer(term, handle.id);
  if (term.viewers.empty()) {
    terms_.erase(found);
    return std::nullopt;
  }
  if (term.owner != handle.id) return std::nullopt;
  // With viewers 1, 2 and a follower 3 left, in that order, viewer 2 takes over. If all of them
  // follow, the last one does; back() is valid because the empty case returned above.
  auto leader = std::find_if(term.viewers.rbegin(), term.viewers.rend(), [](const ViewerSize& v) { return !v.follows; });
  const ViewerSize& next = leader != term.viewers.rend() ? *leader : term.viewers.back();
  term.owner = next.id;
  return next.size;
}

std::optional<TermSizes> ViewerSizes::sizes_of(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = terms_.find(key);
  if (found == terms_.end()) return std::nullopt;
  return found->second;
}

void ViewerSizes::forget_where(const std::function<bool(std::string_view key)>& gone) {
  std::lock_guard lock(mutex_);
  std::erase_if(terms_, [&](const auto& entry) { return gone(entry.first); });
}

}  // namespace corvanel::daemon
