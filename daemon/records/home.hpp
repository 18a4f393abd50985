#pragma once
// The records of the daemon's home files: config.json (Config),
// devices.json (a list of Device), keys/host.json (KeyFile), relays.json
// (SavedRelays), push.json (a list of Reg), pairing.json (Pending) and
// settings.json (Settings). The tool and the desktop application read and
// write the same files, so these layouts are shared by all three programs.
// Read and write them with json.hpp; the daemon's files are written pretty.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "daemon/records/fields.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::records {

// The optional texts default to absent, so the short positional form
// [relay, host_id, host_token] reads too.
struct Config {
  std::string relay;
  std::string host_id;
  std::string host_token;
  std::optional<std::string> dial_token;
  // 64 hex digits when set; the host checks the form.
  std::optional<std::string> account_key;
  std::optional<std::string> team_id;
  bool direct = false;

  friend bool operator==(const Config&, const Config&) = default;
  static constexpr std::string_view record_name = "Config";
  static constexpr auto fields() {
    return std::tuple{
        field("relay", &Config::relay),
        field("host_id", &Config::host_id),
        field("host_token", &Config::host_token),
        field("dial_token", &Config::dial_token).or_default().omit_default(),
        field("account_key", &Config::account_key).or_default().omit_default(),
        field("team_id", &Config::team_id).or_default().omit_default(),
        field("direct", &Config::direct).or_default().omit_default(),
    };
  }
};

struct Device {
  std::string name;
  // The device's static key as stored; access checks compare it with the
  // lower-case hex of the presented key, so upper-case text never matches.
  std::string public_key;
  // Seconds since the Unix epoch.
  std::uint64_t added = 0;
  // End of access in seconds since the Unix epoch; 0 means none.
  std::uint64_t until = 0;

  friend bool operator==(const Device&, const Device&) = default;
  static constexpr std::string_view record_name = "Device";
  static constexpr auto fields() {
    return std::tuple{
        field("name", &Device::name),
        field("public", &Device::public_key),
        field("added", &Device::added),
        field("until", &Device::until).or_default().omit_default(),
    };
  }
};

// The computer's static key pair, 64 hex digits each; the host decodes them.
struct KeyFile {
  std::string private_key;
  std::string public_key;

  friend bool operator==(const KeyFile&, const KeyFile&) = default;
  static constexpr std::string_view record_name = "KeyFile";
  static constexpr auto fields() {
    return std::tuple{
        field("private", &KeyFile::private_key),
        field("public", &KeyFile::public_key),
    };
  }
};

// Relay places learned from the relay, valid while `first` and `host_id`
// match the configuration.
struct SavedRelays {
  std::string first;
  std::string host_id;
  std::string at;
  std::vector<std::string> relays;

  friend bool operator==(const SavedRelays&, const SavedRelays&) = default;
  static constexpr std::string_view record_name = "Saved";
  static constexpr auto fields() {
    return std::tuple{
        field("first", &SavedRelays::first),
        field("host_id", &SavedRelays::host_id),
        field("at", &SavedRelays::at),
        field("relays", &SavedRelays::relays),
    };
  }
};

// One push registration.
struct Reg {
  std::string subscription;
  std::string device;
  std::string token;
  std::string os;
  bool detail = false;
  std::string lang;

  friend bool operator==(const Reg&, const Reg&) = default;
  static constexpr std::string_view record_name = "Reg";
  static constexpr auto fields() {
    return std::tuple{
        field("subscription", &Reg::subscription).or_default().omit_default(),
        field("device", &Reg::device),
        field("token", &Reg::token),
        field("os", &Reg::os),
        field("detail", &Reg::detail).or_default(),
        field("lang", &Reg::lang).or_default(),
    };
  }
};

// A pairing offer waiting for its device.
struct Pending {
  // The one-time secret as hex text.
  std::string secret;
  // Seconds since the Unix epoch; at or after it the offer is void.
  std::uint64_t expires = 0;

  friend bool operator==(const Pending&, const Pending&) = default;
  static constexpr std::string_view record_name = "Pending";
  static constexpr auto fields() {
    return std::tuple{
        field("secret", &Pending::secret),
        field("expires", &Pending::expires),
    };
  }
};

// Keep-awake mode of the computer.
enum class Awake : std::uint8_t { off, working, plugged };

constexpr std::array<std::string_view, 3> enum_names(Awake) { return {"off", "working", "plugged"}; }

// "off", "working" or "plugged".
constexpr std::string_view awake_mode_name(Awake mode) {
  return enum_names(mode)[static_cast<std::size_t>(mode)];
}

struct Settings {
  Awake awake = Awake::off;

  friend bool operator==(const Settings&, const Settings&) = default;
  static constexpr std::string_view record_name = "Settings";
  static constexpr auto fields() { return std::tuple{field("awake", &Settings::awake).or_default()}; }
};

}  // namespace corvanel::records
