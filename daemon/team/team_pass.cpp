#include "daemon/team/team_pass.hpp"

#include "core/crypto.hpp"
#include "core/hex.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::daemon {
namespace {

constexpr std::size_t kSignature = 64;
constexpr std::size_t kLongestSigned = 4096;
constexpr std::size_t kLongestProofText = 8192;

// The JSON between `prefix` and the signature, once the signature is good.
std::optional<std::string_view> signed_json(const Key& key, std::string_view prefix, ByteView bytes) {
  if (bytes.size() < prefix.size() + kSignature + 1 || bytes.size() > kLongestSigned) return std::nullopt;
  if (as_text(bytes.first(prefix.size())) != prefix) return std::nullopt;
  const std::size_t body_end = bytes.size() - kSignature;
  if (!crypto::provider().ed25519_verify(key, bytes.first(body_end), bytes.subspan(body_end))) return std::nullopt;
  return as_text(bytes.subspan(prefix.size(), body_end - prefix.size()));
}

}  // namespace

bool is_lower_hex_id(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<records::Grant> verify_team_pass(const TeamIdentity& team, const Key& device_key, ByteView pass) {
  auto json = signed_json(team.team_key, "team1", pass);
  if (!json) return std::nullopt;
  auto grant = records::read<records::Grant>(*json);
  if (!grant) return std::nullopt;
  if (grant->team_id != team.team_id || grant->host_id != team.host_id) return std::nullopt;
  if (grant->member_id.empty() || grant->device_id.empty()) return std::nullopt;
  if (grant->key != hex::encode(device_key)) return std::nullopt;
  if (grant->version == 0) return std::nullopt;
  if (!is_lower_hex_id(grant->connection_id, 32)) return std::nullopt;
  return std::move(grant.value());
}

std::optional<std::uint64_t> read_lease_proof(const Key& team_key, std::string_view host_id, std::string_view id,
                                              std::string_view nonce, std::string_view proof_hex) {
  if (proof_hex.size() > kLongestProofText) return std::nullopt;
  auto bytes = hex::decode(proof_hex);
  if (!bytes) return std::nullopt;
  auto json = signed_json(team_key, "lease1", *bytes);
  if (!json) return std::nullopt;
  auto proof = records::read<records::Proof>(*json);
  if (!proof) return std::nullopt;
  if (proof->host_id != host_id || proof->connection_id != id || proof->nonce != nonce) return std::nullopt;
  return proof->until;
}

}  // namespace corvanel::daemon
