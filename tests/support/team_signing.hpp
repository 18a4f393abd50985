/*
 * Serializes a JSON object, puts a short type prefix straight before it and has the caller's
 * AccountSigner sign the result. A grant is built apart from its signing, so a test can alter
 * fields before making the pass, while a lease proof is built and signed in one call.
 */
#pragma once
// Team passes and lease proofs laid out and signed as the account service
// makes them, with a team key made at test time.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "core/bytes.hpp"
#include "core/hex.hpp"
#include "tests/support/account_signer.hpp"

namespace corvanel::test {

inline Bytes prefixed(std::string_view prefix, std::string_view json) {
  Bytes out(prefix.begin(), prefix.end());
  out.insert(out.end(), json.begin(), json.end());
  return out;
}

inline boost::json::object grant_json(std::string_view team, std::string_view host, const Key& device,
                                      std::string_view connection, std::uint64_t until,
                                      std::string_view permission = "viewer") {
  // Serialization keeps this insertion order, so the order is part of the signed bytes. memberId,
  // deviceId and version are fixed.
  return {{"teamId", team},           {"hostId", host},        {"memberId", "m1"},
          {"deviceId", "d1"},         {"key", hex::encode(device)}, {"connectionId", connection},
          {"permission", permission}, {"version", 1},          {"until", until}};
}

inline Bytes team_pass(const AccountSigner& signer, const boost::json::object& grant) {
  return signer.signed_bytes(prefixed("team1", boost::json::serialize(grant)));
}

inline std::string lease_proof(const AccountSigner& signer, std::string_view host, std::string_view connection,
                               std::string_view nonce, std::uint64_t until) {
  boost::json::object proof{{"hostId", host}, {"connectionId", connection}, {"nonce", nonce}, {"until", until}};
  // Returned as hex text, unlike a pass, which stays raw bytes.
  return hex::encode(signer.signed_bytes(prefixed("lease1", boost::json::serialize(proof))));
}

// A connection id: 32 lower-case hex digits.
inline std::string connection_id(unsigned n) {
  // Encodes the integer's bytes in memory order: on a little-endian machine with a 4-byte
  // unsigned, 1 gives 24 zeros and then 01000000.
  std::string digits = hex::encode(std::string_view(reinterpret_cast<const char*>(&n), sizeof n));
  return std::string(32 - digits.size(), '0') + digits;
}

}  // namespace corvanel::test
