#pragma once
// The two signed records a team computer reads: the team pass a member's
// device presents in its first handshake message ("team1", a Grant as JSON,
// an Ed25519 signature by the team key) and the lease proof that renews a
// connection ("lease1", a Proof as JSON, the same kind of signature). The
// signature is checked before a byte of the JSON is read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "daemon/records/team.hpp"

namespace corvanel::daemon {

// What a pass is checked against: this computer in its team.
struct TeamIdentity {
  std::string team_id;
  std::string host_id;
  Key team_key{};
};

// The grant when the pass is good for this team, this computer and the
// device key that the handshake showed; its `until` and role are left to
// the caller.
std::optional<records::Grant> verify_team_pass(const TeamIdentity& team, const Key& device_key, ByteView pass);

// The renewed end of access that a lease proof (as hexadecimal text) gives
// connection `id` in the answer to check `nonce`; none for any defect.
std::optional<std::uint64_t> read_lease_proof(const Key& team_key, std::string_view host_id, std::string_view id,
                                              std::string_view nonce, std::string_view proof_hex);

// 32 characters of 0-9 and a-f: connection ids and check nonces.
bool is_lower_hex_id(std::string_view text, std::size_t length);

}  // namespace corvanel::daemon
