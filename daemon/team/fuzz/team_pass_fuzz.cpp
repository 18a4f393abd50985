// Feeds arbitrary bytes, signed with a team key made at start, to the team
// pass and lease proof readers: an unsigned body is refused before its JSON
// is read. What they accept must name what they were checked against.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/hex.hpp"
#include "daemon/team/team_pass.hpp"
#include "tests/support/account_signer.hpp"

using namespace corvanel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const test::AccountSigner signer;
  static const daemon::TeamIdentity team{"team-1", "0123456789abcdef", signer.public_key()};
  Key device{};
  device.fill(7);
  const Bytes body(data, data + size);
  Bytes pass{'t', 'e', 'a', 'm', '1'};
  pass.insert(pass.end(), body.begin(), body.end());
  if (auto grant = daemon::verify_team_pass(team, device, signer.signed_bytes(pass))) {
    if (grant->team_id != team.team_id || grant->key != hex::encode(device) || grant->version == 0) std::abort();
  }
  Bytes proof{'l', 'e', 'a', 's', 'e', '1'};
  proof.insert(proof.end(), body.begin(), body.end());
  const std::string text = hex::encode(signer.signed_bytes(proof));
  (void)daemon::read_lease_proof(signer.public_key(), team.host_id, std::string(32, 'a'), std::string(32, 'b'), text);
  return 0;
}
