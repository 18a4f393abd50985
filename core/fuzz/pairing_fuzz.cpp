// Feeds arbitrary texts to the pairing-code reader and bytes to the claim
// reader; whatever they accept must survive a write and a second read.
#include <cstdint>
#include <cstdlib>

#include "core/pairing.hpp"
#include "core/utf8.hpp"

using namespace corvanel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  if (auto offer = pairing::parse_pairing_uri(as_text(bytes))) {
    auto again = pairing::parse_pairing_uri(pairing::format_pairing_uri(*offer));
    if (!again || again->relay != offer->relay || again->host != offer->host ||
        again->host_key != offer->host_key || again->secret != offer->secret ||
        again->token != offer->token) {
      std::abort();
    }
  }
  if (auto claim = pairing::Claim::decode(bytes)) {
    if (!utf8::is_valid(claim->name) || claim->name.size() > pairing::Claim::kMaxName) std::abort();
    auto again = pairing::Claim::decode(claim->encode());
    if (!again || again->secret != claim->secret || again->name != claim->name) std::abort();
  }
  return 0;
}
