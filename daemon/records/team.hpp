#pragma once
// The records that the account service signs or sends and the daemon only
// reads: the Grant inside a team pass, the Proof inside a lease proof, the
// member's TeamRole, and the two answers of team enrollment,
// EnrollmentTarget and Setup. The readers check types only; the values are
// checked by those who use them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "daemon/records/fields.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::records {

// `viewer` may read terminal and chat output; `operator` may also type,
// run commands and use files.
enum class TeamRole : std::uint8_t { viewer, operator_ };

constexpr std::array<std::string_view, 2> enum_names(TeamRole) { return {"viewer", "operator"}; }

struct Grant {
  std::string team_id;
  std::string host_id;
  std::string member_id;
  std::string device_id;
  // The device's static key as 64 lower-case hex digits.
  std::string key;
  // 32 lower-case hex digits; serves once.
  std::string connection_id;
  TeamRole permission = TeamRole::viewer;
  std::uint64_t version = 0;
  // Wall-clock seconds since the Unix epoch.
  std::uint64_t until = 0;

  friend bool operator==(const Grant&, const Grant&) = default;
  static constexpr std::string_view record_name = "Grant";
  static constexpr auto fields() {
    using R = Grant;
    return std::tuple{
        field("teamId", &R::team_id),     field("hostId", &R::host_id),
        field("memberId", &R::member_id), field("deviceId", &R::device_id),
        field("key", &R::key),            field("connectionId", &R::connection_id),
        field("permission", &R::permission), field("version", &R::version),
        field("until", &R::until),
    };
  }
};

struct Proof {
  std::string host_id;
  std::string connection_id;
  std::string nonce;
  // The new end of the connection's access, wall-clock seconds.
  std::uint64_t until = 0;

  friend bool operator==(const Proof&, const Proof&) = default;
  static constexpr std::string_view record_name = "Proof";
  static constexpr auto fields() {
    return std::tuple{field("hostId", &Proof::host_id), field("connectionId", &Proof::connection_id),
                      field("nonce", &Proof::nonce), field("until", &Proof::until)};
  }
};

// What an enrollment code designates.
struct EnrollmentTarget {
  std::string team_id;
  std::string host_id;
  std::string team_name;
  std::string host_name;

  friend bool operator==(const EnrollmentTarget&, const EnrollmentTarget&) = default;
  static constexpr std::string_view record_name = "Target";
  static constexpr auto fields() {
    using R = EnrollmentTarget;
    return std::tuple{field("teamId", &R::team_id), field("hostId", &R::host_id),
                      field("teamName", &R::team_name), field("hostName", &R::host_name)};
  }
};

// What a computer needs to run as a team computer.
struct Setup {
  std::string team_id;
  std::string host_id;
  std::string host_token;
  // The team's Ed25519 public key as 64 hex digits.
  std::string account_key;
  std::string relay;

  friend bool operator==(const Setup&, const Setup&) = default;
  static constexpr std::string_view record_name = "Setup";
  static constexpr auto fields() {
    using R = Setup;
    return std::tuple{field("teamId", &R::team_id), field("hostId", &R::host_id),
                      field("hostToken", &R::host_token), field("accountKey", &R::account_key),
                      field("relay", &R::relay)};
  }
};

}  // namespace corvanel::records
