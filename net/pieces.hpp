#pragma once
// Pieces of long messages: every piece but the last is the byte 0x01 and
// 4096 bytes of the message; the last is the rest, 1 to 4096 bytes, bare.
// Messages sent this way are JSON texts, which never hold the byte 0x01.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/bytes.hpp"

namespace corvanel::net {

inline constexpr std::size_t kPieceSize = 4096;
inline constexpr std::uint8_t kMorePieces = 0x01;

// The piece of `message` that starts at `offset`; moves `offset` past it.
Bytes next_piece(ByteView message, std::size_t& offset);

// Adds a piece to `pending`; gives the whole message once its last piece came.
std::optional<Bytes> join_pieces(Bytes& pending, Bytes piece);

}  // namespace corvanel::net
