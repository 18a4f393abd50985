/*
 * Cuts messages into pieces and joins them again, checking sizes, marks and the bytes that come
 * back. `next_piece` moves the offset it is given, and `join_pieces` gathers marked pieces in
 * `pending` until an unmarked one completes the message and empties it.
 */
#include "net/pieces.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvanel::net {
namespace {

Bytes counting(std::size_t size) {
  Bytes message(size);
  for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<std::uint8_t>('a' + i % 26);
  return message;
}

std::vector<Bytes> cut(const Bytes& message) {
  std::vector<Bytes> pieces;
  std::size_t offset = 0;
  while (offset < message.size()) pieces.push_back(next_piece(message, offset));
  return pieces;
}

TEST(Pieces, CutsAtFourKibibytesWithAMarkOnAllButTheLast) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> piece_sizes;
  };
  // 4097 bytes give a mark plus 4096 bytes, then the one byte left over. An exact multiple has no
  // empty piece at the end: 8192 gives 4097 and 4096.
  for (const Case& c : std::vector<Case>{{0, {}},
                                         {1, {1}},
                                         {4096, {4096}},
                                         {4097, {4097, 1}},
                                         {8192, {4097, 4096}},
                                         {8193, {4097, 4097, 1}}}) {
    SCOPED_TRACE(c.size);
    Bytes message = counting(c.size);
    auto pieces = cut(message);
    ASSERT_EQ(pieces.size(), c.piece_sizes.size());
    Bytes pending;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].size(), c.piece_sizes[i]);
      bool last = i + 1 == pieces.size();
      // This works because the content is letters: the last piece of 4097 bytes starts with 'o'
      // (4096 % 26 = 14), never with the mark.
      EXPECT_EQ(pieces[i].front() == kMorePieces, !last);
      auto joined = join_pieces(pending, pieces[i]);
      EXPECT_EQ(joined.has_value(), last);
      if (last) {
        EXPECT_EQ(*joined, message);
      }
    }
    EXPECT_TRUE(pending.empty());
  }
}

TEST(Pieces, JoinsMarkedPiecesWithTheBareOneThatEndsThem) {
  Bytes pending;
  EXPECT_FALSE(join_pieces(pending, {0x01, 'a', 'b'}));
  EXPECT_EQ(join_pieces(pending, {'c', 'd'}), (Bytes{'a', 'b', 'c', 'd'}));
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(join_pieces(pending, {'x', 'y'}), (Bytes{'x', 'y'}));
  // An empty piece has no mark, so it is a complete, empty message.
  EXPECT_EQ(join_pieces(pending, {}), Bytes{});
}

}  // namespace
}  // namespace corvanel::net
