#pragma once
// A stand-in for the account service, plain http on 127.0.0.1, for tests.
// It runs on a thread of its own and records every request (method, path,
// headers in order, body).
//
// Fixed answers are keyed by method and whole path, ids included
// ("/v1/hosts/H/connect", "/v1/teams/T/hosts/H/connect"); a path without
// one gets what the service itself does:
//   POST /api/auth/email-otp/send-verification-otp   200
//   POST /api/auth/sign-in/email-otp   the code set for the address signs it
//        in: 200 with a Set-Cookie session; else 400 INVALID_OTP
//   POST /api/auth/sign-out            ends the cookie's session
//   GET  /v1/me                        the signed-in account's rows
//   POST /v1/devices                   200, the key's name noted
//   POST /v1/hosts/H/connect           a way to a computer added with
//        add_computer: its relay, key and dial token, and a grant for the
//        key of the body, an "acct1" pass signed with account_key()
//   POST /v1/teams/T/hosts/H/connect   the same for a team computer added
//        with add_team_computer: the member's scope, a "team." dial token
//        and a "team1" pass signed with team_key(), ending 30 s ahead
//   anything else                      404
// Under /v1/ (team enrollment aside) a request without a session cookie the
// stand-in gave out is answered 401, before any fixed answer. Any request
// can be held: it is recorded, then waits until the test lets it go, and is
// answered as things stand at that moment.
//
// It also holds a team's key, as the team's side of leases: it signs team
// passes for members' devices and answers the team link's checks with
// signed lease proofs or revocations.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "tests/support/account_signer.hpp"

namespace corvanel::testing {

using StandinHeaders = std::vector<std::pair<std::string, std::string>>;

struct AccountAnswer {
  unsigned status = 200;
  std::string body;
  bool chunked = false;  // sent without a length, as a stream of unknown size is
  StandinHeaders headers = {};  // added to the answer in this order
  bool endless = false;  // chunks of the body again and again, for as long as the client reads
};

// A computer of the account, as its daemon was set up: the relay it
// stands at (the relay stand-in's url()), its public key in hex, its dial
// token and the name the account shows.
struct StandinComputer {
  std::string relay;
  std::string host_key;
  std::string dial_token;
  std::string name;
};

// A team computer's side of the account: the member's role, and the role
// its passes carry (the same unless a test wants the two to disagree).
struct StandinTeam {
  std::string team_id;
  std::string permission = "operator";
  std::optional<std::string> pass_permission;
};

struct AccountRequest {
  std::string method;
  std::string path;
  StandinHeaders headers;  // names in lower case, in the order received
  std::string body;

  // The first value of a header, or "".
  std::string header(const std::string& name) const;
};

class AccountStandin {
 public:
  AccountStandin();
  AccountStandin(const AccountStandin&) = delete;
  AccountStandin& operator=(const AccountStandin&) = delete;
  ~AccountStandin();

  // "http://127.0.0.1:<port>"
  std::string origin() const;

  // What `method` `path` answers from now on.
  void answer(const std::string& method, const std::string& path, AccountAnswer answer);
  std::vector<AccountRequest> requests() const;
  // The requests to one path.
  std::vector<AccountRequest> requests(const std::string& method, const std::string& path) const;

  // The account's side: `code` signs `email` in; its /v1/me rows.
  void set_code(const std::string& email, const std::string& code);
  void set_hosts(const std::string& email, std::string hosts_json, std::optional<std::string> team_hosts_json = {});
  // The cookie a sign-in of `email` was last given, "" when none.
  std::string session_cookie(const std::string& email) const;
  // Sessions given out before are unknown from now on.
  void end_sessions();

  // Requests to `method` `path` that come from now on wait; release() lets
  // the waiting ones go, and later ones pass again.
  void hold(const std::string& method, const std::string& path);
  void release(const std::string& method, const std::string& path);
  // Waits until `count` requests are held at `method` `path` (false after `limit`).
  bool wait_held(const std::string& method, const std::string& path, std::size_t count = 1,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // Connects to `host_id` answer real ways to it from now on.
  void add_computer(const std::string& host_id, StandinComputer computer);
  // Team connects to `host_id` in that team answer real ways from now on;
  // the member is "m1" and the scope's version 1.
  void add_team_computer(const std::string& host_id, StandinComputer computer, StandinTeam team);
  // The grants of later ways end this far ahead (30 days at first).
  void set_grant_length(std::chrono::seconds length);
  // The key personal grants are signed with: the computers' --account-key.
  const test::AccountSigner& account_key() const;
  std::string account_key_hex() const;

  const test::AccountSigner& team_key() const;
  std::string team_key_hex() const;

  // A "team1" pass for `device` on `host_id`, ending `ahead` seconds from now.
  Bytes team_pass(const std::string& team_id, const std::string& host_id, const Key& device,
                  const std::string& connection_id, const std::string& permission, std::uint64_t ahead) const;

  // Proofs of later answers reach this far ahead.
  void set_lease_length(std::chrono::seconds length);
  // Later checks about `id` are answered with its revocation, or not at
  // all: its lease then runs out.
  void revoke(const std::string& id);
  void stop_renewing(const std::string& id);

  // The teamAccess answer to a teamCheck text for computer `host_id`;
  // nothing for other texts.
  std::optional<std::string> team_access(const std::string& host_id, const std::string& text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvanel::testing
