#pragma once
// Handling of secrets: comparison whose time does not depend on where two
// secrets differ, and wiping of memory that held a key.

#include <cstdint>
#include <span>

#include "core/bytes.hpp"

namespace corvanel::secret {

// True when both hold the same bytes. Only the lengths are compared openly.
bool equal(ByteView a, ByteView b);

// Overwrites the bytes with zeros in a way the compiler keeps.
void wipe(std::span<std::uint8_t> bytes);

}  // namespace corvanel::secret
