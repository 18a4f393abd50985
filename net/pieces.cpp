#include "net/pieces.hpp"

#include <algorithm>
#include <utility>

namespace corvanel::net {

Bytes next_piece(ByteView message, std::size_t& offset) {
  std::size_t length = std::min(kPieceSize, message.size() - offset);
  auto chunk = message.subspan(offset, length);
  offset += length;
  Bytes piece;
  if (offset < message.size()) {
    piece.reserve(length + 1);
    piece.push_back(kMorePieces);
  }
  piece.insert(piece.end(), chunk.begin(), chunk.end());
  return piece;
}

std::optional<Bytes> join_pieces(Bytes& pending, Bytes piece) {
  if (!piece.empty() && piece.front() == kMorePieces) {
    pending.insert(pending.end(), piece.begin() + 1, piece.end());
    return std::nullopt;
  }
  if (pending.empty()) return piece;
  pending.insert(pending.end(), piece.begin(), piece.end());
  return std::exchange(pending, {});
}

}  // namespace corvanel::net
