#pragma once
// Whose window size a terminal gets when several viewers watch it. The host
// state holds the daemon's one table: every term stream registers its viewer
// there and applies the sizes the table hands back with tmux resize-window.
//
// The window gets the size of the viewer that registered, resized, typed or
// pasted last, except that a viewer that follows size notices does not take
// the size when it joins or resizes while another viewer holds it (unless it
// resizes with `take`); when the holder leaves, the most recent viewer that
// does not follow takes over.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "daemon/terminals/control_mode.hpp"

namespace corvanel::daemon {

struct ViewerSize {
  std::uint64_t id = 0;
  TermSize size;
  bool follows = false;
  friend bool operator==(const ViewerSize&, const ViewerSize&) = default;
};

struct TermSizes {
  std::vector<ViewerSize> viewers;
  std::uint64_t owner = 0;  // the viewer whose size the terminal has; 0 for none
};

// What a registered viewer holds. Read-only viewers get none.
struct ViewerHandle {
  std::string key;  // the terminal key, see `viewer_key`
  std::uint64_t id = 0;
  bool follows = false;  // the viewer reads size notices
};

struct ViewerRegistration {
  ViewerHandle handle;
  bool holds = false;  // the terminal should get this viewer's size now
};

// The terminal key: the tmux socket name and the terminal id joined by "/".
std::string viewer_key(std::string_view tmux_socket, std::string_view term_id);

class ViewerSizes {
 public:
  ViewerRegistration register_viewer(std::string key, TermSize size, bool follows);
  // On every resize from the viewer; true when the terminal should get the size now.
  bool set_viewer_size(const ViewerHandle& handle, TermSize size, bool take);
  // On typing and pastes: the size to resize the terminal to, when the
  // viewer did not hold it yet.
  std::optional<TermSize> claim_viewer_size(const ViewerHandle& handle);
  // When the viewer's stream ends: the new owner's size, when there is a new owner.
  std::optional<TermSize> drop_viewer(const ViewerHandle& handle);

  // Drops the entries whose key `gone` names, for terminals that are gone.
  void forget_where(const std::function<bool(std::string_view key)>& gone);

  // A copy of a terminal's entry; none when no viewer is registered.
  std::optional<TermSizes> sizes_of(const std::string& key) const;

 private:
  bool set_locked(const ViewerHandle& handle, TermSize size, bool take);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, TermSizes> terms_;
  std::uint64_t next_id_ = 1;  // ids are never reused
};

}  // namespace corvanel::daemon
