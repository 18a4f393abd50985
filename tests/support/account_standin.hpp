#pragma once
// A stand-in for the account service, on 127.0.0.1, for tests: the two
// steps of team enrollment as HTTP JSON (POST /v1/team-enrollment/inspect
// and /claim), and the team's side of leases: it holds the team key, signs
// team passes for members' devices and answers the team link's checks with
// signed lease proofs or revocations. It runs on a thread of its own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "tests/support/account_signer.hpp"

namespace corvanel::testing {

struct AccountAnswer {
  unsigned status = 200;
  std::string body;
  bool chunked = false;  // sent without a length, as a stream of unknown size is
};

struct AccountRequest {
  std::string step;  // "inspect" or "claim"; the last part of the target
  std::string body;
};

class AccountStandin {
 public:
  AccountStandin();
  AccountStandin(const AccountStandin&) = delete;
  AccountStandin& operator=(const AccountStandin&) = delete;
  ~AccountStandin();

  // "http://127.0.0.1:<port>"
  std::string origin() const;

  // What a step answers from now on; a step without an answer gives 404.
  void answer(const std::string& step, AccountAnswer answer);
  std::vector<AccountRequest> requests() const;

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
