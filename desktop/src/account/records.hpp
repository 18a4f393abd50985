#pragma once
// The records that cross the account service's boundary, read from a reply
// body already parsed into a JSON value (so a key given twice counts with
// its last value). Unknown keys are ignored; a missing required key or a
// wrong type fails the whole record as bad_reply with the reader's words,
// which name the key. Also the computer ids built from team rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/json/fwd.hpp>

#include "daemon/records/fields.hpp"
#include "desktop/src/account/account_error.hpp"

namespace corvanel::desktop {

// This computer's set-up as a host: "setup" of the answer to POST /v1/hosts.
struct HostSetup {
  std::string relay;
  std::string hostId;
  std::string hostToken;
  std::string dialToken;
  std::optional<std::string> accountKey;

  friend bool operator==(const HostSetup&, const HostSetup&) = default;
  static constexpr std::string_view record_name = "HostSetup";
  static constexpr auto fields() {
    using records::field;
    return std::tuple{field("relay", &HostSetup::relay), field("hostId", &HostSetup::hostId),
                      field("hostToken", &HostSetup::hostToken), field("dialToken", &HostSetup::dialToken),
                      field("accountKey", &HostSetup::accountKey)};
  }
};

// One of the account's computers; also the row the page receives.
struct Host {
  std::string id;
  std::string name;
  bool online = false;
  bool linked = false;
  bool ready = false;

  friend bool operator==(const Host&, const Host&) = default;
  static constexpr std::string_view record_name = "Host";
  static constexpr auto fields() {
    using records::field;
    return std::tuple{field("id", &Host::id), field("name", &Host::name), field("online", &Host::online).or_default(),
                      field("linked", &Host::linked).or_default(), field("ready", &Host::ready).or_default()};
  }
};

// The user's membership of a team that reaches a computer.
struct TeamScope {
  std::string teamId;
  std::string memberId;
  std::string teamName;
  std::string permission;
  std::uint64_t version = 0;
  bool readOnly = false;

  static constexpr std::string_view record_name = "TeamScope";
  static constexpr auto fields() {
    using records::field;
    return std::tuple{field("teamId", &TeamScope::teamId),         field("memberId", &TeamScope::memberId),
                      field("teamName", &TeamScope::teamName),     field("permission", &TeamScope::permission),
                      field("version", &TeamScope::version),       field("readOnly", &TeamScope::readOnly)};
  }
};

// How to reach one computer now.
struct Way {
  std::vector<std::string> relays;
  std::string hostKey;
  std::string hostName;
  std::string dialToken;
  std::string grant;
  std::uint64_t grantUntil = 0;

  friend bool operator==(const Way&, const Way&) = default;
  static constexpr std::string_view record_name = "Way";
  static constexpr auto fields() {
    using records::field;
    return std::tuple{field("relays", &Way::relays),       field("hostKey", &Way::hostKey),
                      field("hostName", &Way::hostName),   field("dialToken", &Way::dialToken),
                      field("grant", &Way::grant),         field("grantUntil", &Way::grantUntil)};
  }
};

// One record out of a reply body; instantiated for the records above.
template <class T>
AccountResult<T> read_answer(const boost::json::value& body);

// The answer of GET /v1/me: the personal computers in order, then the team
// computers with their team ids and "team / host" names.
AccountResult<std::vector<Host>> read_account_hosts(const boost::json::value& body);

// "team.{teamId}.{memberId}.{version}.{permission}.{hostId}", or bad_reply
// "Invalid team computer" when the parts do not make a valid id.
AccountResult<std::string> team_computer_id(const TeamScope& scope, std::string_view host_id);

struct TeamParts {
  std::string team_id;
  std::string host_id;
  std::string role;

  friend bool operator==(const TeamParts&, const TeamParts&) = default;
};

// The parts of a team id; nothing for a personal id.
std::optional<TeamParts> split_machine_id(std::string_view id);

// Made only of A-Z, a-z, 0-9, "-" and "_", and not empty.
bool is_id_part(std::string_view text);

// {"id","name","online","linked","ready"}, compact.
std::string serialize_host(const Host& host);
// The rows as a compact JSON array.
std::string host_rows_json(const std::vector<Host>& hosts);

}  // namespace corvanel::desktop
