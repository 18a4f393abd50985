#pragma once
// The daemon's own status, its `local` record, as the desktop reads it from
// the answer to the `local` request and from `local` events. Strict: every
// required member must be there with its type, a member given twice is an
// error, and each record also reads as an array of its members' values in
// the order below. Pure, so the fuzz build compiles it on its own.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/result.hpp"
#include "daemon/records/fields.hpp"
#include "daemon/records/home.hpp"

namespace corvanel::device {

// "off", "working" or "plugged", as settings.json has it.
using Awake = records::Awake;

// Reads an awake mode as the desktop takes it: the name as a text, or an
// object whose one member is the name with the value null.
struct AwakeCodec;

struct Relay {
  bool configured = false;
  bool connected = false;
  // The daemon's last relay error; empty when there is none.
  std::string error;
  // The relay no longer carries this computer.
  bool removed = false;

  friend bool operator==(const Relay&, const Relay&) = default;
  static constexpr std::string_view record_name = "Relay";
  static constexpr auto fields() {
    using records::field;
    return std::tuple{field("configured", &Relay::configured), field("connected", &Relay::connected),
                      field("error", &Relay::error), field("removed", &Relay::removed).or_default()};
  }
};

// In the order the daemon writes a device.
struct DeviceSeen {
  std::string key;
  std::string name;
  std::uint64_t until = 0;
  bool here = false;

  friend bool operator==(const DeviceSeen&, const DeviceSeen&) = default;
  static constexpr std::string_view record_name = "DeviceSeen";
  static constexpr auto fields() {
    using records::field;
    return std::tuple{field("key", &DeviceSeen::key), field("name", &DeviceSeen::name),
                      field("until", &DeviceSeen::until), field("here", &DeviceSeen::here)};
  }
};

struct Local {
  std::string version;
  Relay relay;
  std::vector<DeviceSeen> devices;
  Awake awake = Awake::off;
  // The daemon holds the computer awake now.
  bool holding = false;

  friend bool operator==(const Local&, const Local&) = default;
  static constexpr std::string_view record_name = "Local";
  static constexpr auto fields() {
    using records::field;
    return std::tuple{field("version", &Local::version), field("relay", &Local::relay),
                      field("devices", &Local::devices), field<AwakeCodec>("awake", &Local::awake),
                      field("holding", &Local::holding)};
  }
};

// The record in a JSON text, or the reader's error text ("missing field
// `relay` at line 1 column 20").
Result<Local> read_local(std::string_view text);

// The record as the member `member` of the JSON object in `message` (the
// `data` of a reply, the `local` of an event); the object's other members
// are only checked to be well-formed. A member given twice is an error, as
// is a missing one ("missing field `data`").
Result<Local> read_local_in(std::string_view message, std::string_view member);

}  // namespace corvanel::device
