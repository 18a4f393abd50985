#pragma once
// Handling of secrets: comparison whose time does not depend on where two
// secrets differ, and wiping of memory that held a key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bytes.hpp"

namespace corvanel::secret {

// True when both hold the same bytes. Only the lengths are compared openly.
bool equal(ByteView a, ByteView b);

// Overwrites the bytes with zeros in a way the compiler keeps.
void wipe(std::span<std::uint8_t> bytes);

// A fixed-size secret that is wiped when dropped. Moving copies, so every
// copy is wiped by its own destructor.
template <std::size_t N>
struct Wiped {
  std::array<std::uint8_t, N> bytes{};

  Wiped() = default;
  Wiped(const Wiped&) = default;
  Wiped& operator=(const Wiped&) = default;
  ~Wiped() { wipe(bytes); }
};

}  // namespace corvanel::secret
