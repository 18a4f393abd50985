// Feeds arbitrary bodies to the account-pass reader, signed with a key made
// at start, since an unsigned body is refused before its layout is read.
// Whatever it accepts must lay out again to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "core/account_pass.hpp"
#include "core/utf8.hpp"
#include "tests/support/account_signer.hpp"

using namespace corvanel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const test::AccountSigner signer;
  const Bytes pass = signer.signed_bytes(Bytes(data, data + size));
  if (auto read = account::read_account_pass(signer.public_key(), pass)) {
    if (!utf8::is_valid(read->host_id) || !utf8::is_valid(read->name)) std::abort();
    if (test::AccountSigner::pass_body(read->host_id, read->key, read->until, read->name) != Bytes(data, data + size)) {
      std::abort();
    }
  }
  return 0;
}
