/*
 * Checks SipHasher in its 2-4 and 1-3 forms against known digests, then checks that the digest
 * depends on the bytes alone: not on how the writes split them, on an earlier finish(), or on the
 * use of integer writers in place of text.
 */
#include "core/siphash.hpp"

#include <gtest/gtest.h>

namespace corvanel {
namespace {

TEST(SipHash, MatchesTheReferenceVectorOfSipHash24) {
  // Key 00 01 ... 0f, message 00 01 ... 0e, from the SipHash paper.
  Bytes message(15);
  for (int i = 0; i < 15; ++i) message[i] = std::uint8_t(i);
  // The key bytes 00 to 0f are read as two little-endian words, so bytes 00 to 07 become
  // 0x0706050403020100.
  SipHasher<2, 4> hasher(0x0706050403020100, 0x0f0e0d0c0b0a0908);
  EXPECT_EQ(hasher.write(message).finish(), 0xa129ca6149be45e5u);
}

TEST(SipHash, SipHash13WithZeroKeys) {
  // Values of an independent SipHash-1-3 (CPython's, with hash randomization off).
  const std::pair<std::string_view, std::uint64_t> cases[] = {
      {"a", 0x407448d2b89b1813},
      {"abc", 0xc03bc3a0042630f2},
      {"hello, world", 0xd792fbf81ec197f9},
      {"0123456789abcdef0123", 0x560ed5360a9a319a},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(SipHasher13().write(text).finish(), expected) << text;
  }
}

TEST(SipHash, PiecesGiveTheSameResultAsOneWrite) {
  const std::string_view text = "0123456789abcdef0123";
  SipHasher13 pieces;
  // Pieces of 3, 9 and 8 bytes end inside SipHash's 8-byte words, and the second one crosses a
  // word boundary.
  pieces.write(text.substr(0, 3)).write(text.substr(3, 9)).write(text.substr(12));
  EXPECT_EQ(pieces.finish(), SipHasher13().write(text).finish());
  // finish() leaves the hasher usable for more bytes.
  SipHasher13 growing;
  growing.write("0123");
  (void)growing.finish();
  EXPECT_EQ(growing.write(text.substr(4)).finish(), 0x560ed5360a9a319au);

  // Little-endian 0x64636261 is the bytes 61 62 63 64, the text "abcd".
  EXPECT_EQ(SipHasher13().write_u32_le(0x64636261).finish(),
            SipHasher13().write("abcd").finish());
  EXPECT_EQ(SipHasher13().write_u64_le(0x6867666564636261).finish(),
            SipHasher13().write("abcdefgh").finish());
  EXPECT_EQ(SipHasher13().write_u8('a').finish(), 0x407448d2b89b1813u);
}

}  // namespace
}  // namespace corvanel
