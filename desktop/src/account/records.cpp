/*
 * Turns parsed reply bodies into typed records by writing the JSON value out and reading it again
 * with the daemon's record reader. read_account_hosts joins personal and team computers in one
 * list, where team_computer_id gives each team row an id that carries its team, member, version
 * and role. split_machine_id takes such an id apart again, so the two must agree on the order of
 * the parts and on what each may contain.
 */
#include "desktop/src/account/records.hpp"

#include <charconv>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "daemon/records/codec.hpp"

namespace corvanel::desktop {

namespace json = boost::json;

namespace {

// The body's "hosts"; other keys are left for the team rows.
struct AccountHosts {
  std::vector<Host> hosts;
  static constexpr std::string_view record_name = "AccountHosts";
  static constexpr auto fields() { return std::tuple{records::field("hosts", &AccountHosts::hosts)}; }
};

// The value is read back from its own compact text; positions in that text
// would mean nothing to anyone, so the reader's words go without them.
template <class T>
AccountResult<T> read_value(const json::value& value) {
  std::string text = json::serialize(value);
  records::Reader reader(text);
  T out{};
  if (!records::Json<T>::read(reader, out) || !reader.finish()) return bad_reply_error(reader.message());
  return out;
}

bool is_role(std::string_view role) { return role == "operator" || role == "viewer"; }

AccountError invalid_team_computer() { return bad_reply_error("Invalid team computer"); }

}  // namespace

template <class T>
AccountResult<T> read_answer(const json::value& body) {
  return read_value<T>(body);
}

// The template's body is visible in this source alone, so a further record type needs its own line
// here or its callers will not link.
template AccountResult<HostSetup> read_answer<HostSetup>(const json::value&);
template AccountResult<Host> read_answer<Host>(const json::value&);
template AccountResult<TeamScope> read_answer<TeamScope>(const json::value&);
template AccountResult<Way> read_answer<Way>(const json::value&);

// The dot is not allowed, which keeps the dots between the parts of a team id unambiguous.
bool is_id_part(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Team "t1", member "m1", version 3, permission "operator" and host "h9" give
// "team.t1.m1.3.operator.h9".
AccountResult<std::string> team_computer_id(const TeamScope& scope, std::string_view host_id) {
  if (!is_id_part(host_id) || !is_id_part(scope.teamId) || !is_id_part(scope.memberId)) return invalid_team_computer();
  if (scope.version == 0) return invalid_team_computer();
  // The permission and the read-only flag must say the same; "viewer" without readOnly is refused,
  // as is any other permission.
  bool role_fits = (scope.permission == "operator" && !scope.readOnly) || (scope.permission == "viewer" && scope.readOnly);
  if (!role_fits) return invalid_team_computer();
  return "team." + scope.teamId + "." + scope.memberId + "." + std::to_string(scope.version) + "." + scope.permission +
         "." + std::string(host_id);
}

std::optional<TeamParts> split_machine_id(std::string_view id) {
  constexpr std::string_view prefix = "team.";
  if (id.size() < prefix.size() || !id.starts_with(prefix)) return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view rest = id.substr(prefix.size());
  for (;;) {
    std::size_t dot = rest.find('.');
    // At the last part dot is npos, and substr takes all that is left. Two dots in a row give an
    // empty part, which the checks below refuse.
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts.size() != 5) return std::nullopt;
  if (!is_id_part(parts[0]) || !is_id_part(parts[1]) || !is_id_part(parts[4]) || !is_role(parts[3])) return std::nullopt;
  std::string_view version = parts[2];
  // from_chars takes no plus sign, so one is removed first: "+3" reads as 3, while "++3" fails the
  // digit test.
  if (version.starts_with('+')) version.remove_prefix(1);
  if (version.empty() || version.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(version.data(), version.data() + version.size(), number);
  // Refuses a version too large for 64 bits, and zero in any spelling, such as "000".
  if (error != std::errc() || end != version.data() + version.size() || number == 0) return std::nullopt;
  return TeamParts{std::string(parts[0]), std::string(parts[4]), std::string(parts[3])};
}

AccountResult<std::vector<Host>> read_account_hosts(const json::value& body) {
  auto personal = read_value<AccountHosts>(body);
  if (!personal) return personal.error();
  std::vector<Host> out = std::move(personal->hosts);
  const json::object* object = body.if_object();
  const json::value* team = object == nullptr ? nullptr : object->if_contains("teamHosts");
  if (team == nullptr) return out;
  // Rows stay raw JSON values because each is read twice, as a TeamScope and as a Host, and each
  // reading ignores the other's keys.
  auto rows = read_value<std::vector<json::value>>(*team);
  if (!rows) return rows.error();
  // One bad row fails the whole answer; it is not skipped.
  for (const json::value& row : *rows) {
    auto scope = read_value<TeamScope>(row);
    if (!scope) return scope.error();
    auto host = read_value<Host>(row);
    if (!host) return host.error();
    auto id = team_computer_id(*scope, host->id);
    if (!id) return id.error();
    // The service's own host id was needed to build the new one, so it is replaced only now.
    host->id = std::move(*id);
    host->name = scope->teamName + " / " + host->name;
    out.push_back(std::move(*host));
  }
  return out;
}

std::string serialize_host(const Host& host) { return records::write_compact(host); }

std::string host_rows_json(const std::vector<Host>& hosts) { return records::write_compact(hosts); }

}  // namespace corvanel::desktop
