/*
 * Turns signed bytes into an AccountPass, then judges that pass against a host id, a device key
 * and a time. Reading settles only the signature and the layout. An expired pass still reads, so a
 * caller needs account_pass_admits as well.
 */
#include "core/account_pass.hpp"

#include <algorithm>

#include "core/crypto.hpp"
#include "core/utf8.hpp"

namespace corvanel::account {
namespace {

constexpr std::string_view kPrefix = "acct1";
constexpr std::size_t kSignature = 64;

}  // namespace

std::optional<AccountPass> read_account_pass(const Key& account_key, ByteView pass) {
  if (pass.size() < kPrefix.size() + kSignature || as_text(pass.first(kPrefix.size())) != kPrefix) {
    return std::nullopt;
  }
  const std::size_t signed_length = pass.size() - kSignature;
  if (!crypto::provider().ed25519_verify(account_key, pass.first(signed_length), pass.subspan(signed_length))) {
    return std::nullopt;
  }
  // Prefix, length byte and signature make 70, so pass[5] lies before the signature.
  if (pass.size() <= 69) return std::nullopt;
  const std::size_t host_length = pass[5];
  if (pass.size() < 70 + host_length) return std::nullopt;
  ByteView host_id = pass.subspan(6, host_length);
  if (!utf8::is_valid(host_id)) return std::nullopt;
  // Key, end and name length follow the host id, before the signature.
  const std::size_t rest = pass.size() - 70 - host_length;
  // Key 32, end 8 and name length 1 make 41; this also keeps rest - 41 from wrapping.
  if (rest <= 40) return std::nullopt;
  const std::size_t name_length = pass[46 + host_length];
  if (rest - 41 < name_length) return std::nullopt;
  ByteView name = pass.subspan(47 + host_length, name_length);
  if (!utf8::is_valid(name)) return std::nullopt;
  // A 2-byte host id and 5-byte name need exactly 118 bytes; spare bytes are refused.
  if (pass.size() != 111 + host_length + name_length) return std::nullopt;

  AccountPass out;
  out.host_id = std::string(as_text(host_id));
  out.name = std::string(as_text(name));
  std::copy_n(pass.begin() + 6 + host_length, out.key.size(), out.key.begin());
  // Most significant byte first.
  for (std::size_t i = 0; i < 8; ++i) out.until = out.until << 8 | pass[38 + host_length + i];
  return out;
}

bool account_pass_admits(const AccountPass& pass, std::string_view host_id, const Key& device_key,
                         std::uint64_t now) {
  // Written so that a `now` near the top of the range cannot overflow.
  return pass.host_id == host_id && pass.key == device_key && pass.until > now &&
         pass.until - now <= kLongestPass;
}

}  // namespace corvanel::account
