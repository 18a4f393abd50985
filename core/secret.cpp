#include "core/secret.hpp"

#include <cstring>

namespace corvanel::secret {

bool equal(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

// One memset, not a volatile store per byte: wiped results in the link
// module are whole 60 KB messages. The empty barrier that may read the
// memory keeps the compiler from dropping the stores.
void wipe(std::span<std::uint8_t> bytes) {
  if (bytes.empty()) return;
  std::memset(bytes.data(), 0, bytes.size());
  asm volatile("" : : "r"(bytes.data()) : "memory");
}

}  // namespace corvanel::secret
