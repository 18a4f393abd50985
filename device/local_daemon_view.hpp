#pragma once
// What the desktop knows of the daemon on this computer: its own status
// (the `local` record) and its terminals that need the person, held in one
// watched value for the tray and the monitor. Publishing an equal value
// wakes nobody.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <boost/json/fwd.hpp>

#include "base/watch.hpp"
#include "device/local_status.hpp"

namespace corvanel::device {

struct AttentionTerm {
  std::string id;
  std::string name;
  friend bool operator==(const AttentionTerm&, const AttentionTerm&) = default;
};

// Rows in "error" or "blocked" that are running, not dead and have an id,
// in list order, named by their `name`; a row in "error" is named "⚠ " and
// its name. Anything but an array is an empty list.
std::vector<AttentionTerm> attention_terms(const boost::json::value& terms);

struct LocalAbsent {
  friend bool operator==(const LocalAbsent&, const LocalAbsent&) = default;
};
// The daemon answered, but with no status that reads as a Local.
struct LocalUnreadable {
  friend bool operator==(const LocalUnreadable&, const LocalUnreadable&) = default;
};
using LocalStatus = std::variant<LocalAbsent, LocalUnreadable, Local>;

struct Seen {
  std::vector<AttentionTerm> attention;
  LocalStatus local;
  // The number of the link to the daemon this came from, a new one for
  // each link; 0 between links. A reader that looked only now and then
  // can tell from it that the daemon it saw went, even when it missed the
  // value that said so.
  std::uint64_t link = 0;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// Stores `seen` and wakes the watchers only when it differs from the value
// held; true when it stored.
bool publish_seen(base::WatchSender<Seen>& sender, Seen seen);

}  // namespace corvanel::device
