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
#include "core/result.hpp"

namespace corvanel::device {

struct Relay {
  bool configured = false;
  bool connected = false;
  std::string error;
  bool removed = false;
  friend bool operator==(const Relay&, const Relay&) = default;
};

struct DeviceSeen {
  std::string name;
  bool here = false;
  std::string key;
  std::uint64_t until = 0;
  friend bool operator==(const DeviceSeen&, const DeviceSeen&) = default;
};

enum class Awake : std::uint8_t { off, working, plugged };

struct Local {
  std::string version;
  Relay relay;
  std::vector<DeviceSeen> devices;
  Awake awake = Awake::off;
  bool holding = false;
  friend bool operator==(const Local&, const Local&) = default;
};

// Errors name the field: "missing field `relay`", "invalid type: string,
// expected a boolean at `holding`", "unknown variant `x`, expected one of
// `off`, `working`, `plugged` at `awake`".
Result<Local> read_local(const boost::json::value& value);

struct AttentionTerm {
  std::string id;
  std::string name;
  friend bool operator==(const AttentionTerm&, const AttentionTerm&) = default;
};

// Rows in "error" or "blocked" that are running, not dead and have an id,
// in list order.
std::vector<AttentionTerm> attention_terms(const boost::json::array& terms);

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
  friend bool operator==(const Seen&, const Seen&) = default;
};

// Stores `seen` and wakes the watchers only when it differs from the value held.
void publish_seen(base::WatchSender<Seen>& sender, Seen seen);

}  // namespace corvanel::device
