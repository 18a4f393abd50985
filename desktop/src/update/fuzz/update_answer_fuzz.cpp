// The update server's manifest and an archive's minisign signature, read
// from any bytes: nothing crashes, an offer read always names a file at a
// usable address, and no signature text is taken for a key nobody holds.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/src/account/address.hpp"
#include "desktop/src/update/archive.hpp"
#include "desktop/src/update/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvanel::desktop;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto offer = read_manifest(text)) {
    if (offer->name.empty() || offer->name.find('/') != std::string::npos || !usable_service_url(offer->url)) {
      std::abort();
    }
  }
  // A key made of these fixed bytes was never used to sign anything.
  static const auto key = read_update_key("RWRMTExMTExMTExMTExMTExMTExMTExMTExMTExMTExMTExMTExMTExM");
  if (!key) std::abort();
  if (verify_archive(*key, text, "a.tar", "archive", "0.1.5", "0.1.4")) std::abort();
  return 0;
}
