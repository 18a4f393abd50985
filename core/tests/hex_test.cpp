/*
 * Checks hex encoding and decoding against each other and against fixed texts, including the
 * 32-byte limit of keys.
 */
#include "core/hex.hpp"

#include <gtest/gtest.h>

namespace corvanel {
namespace {

TEST(Hex, EncodesLowerCaseHighNibbleFirst) {
  EXPECT_EQ(hex::encode(Bytes{0x00, 0xff, 0x10}), "00ff10");
  EXPECT_EQ(hex::encode(Bytes{}), "");
  EXPECT_EQ(hex::encode(std::string_view("\xab\xcd", 2)), "abcd");
}

// White space is dropped only at the ends; the next test refuses it between digits. Literals are
// split after an escape because \x would take a following "ab" as more of its digits.
TEST(Hex, DecodeAcceptsEitherCaseAndSurroundingWhiteSpace) {
  EXPECT_EQ(hex::decode(" 0A0b "), (Bytes{0x0a, 0x0b}));
  EXPECT_EQ(hex::decode("\t\n00ffFF10\r\n"), (Bytes{0x00, 0xff, 0xff, 0x10}));
  // U+3000 and U+00A0 are white space too.
  EXPECT_EQ(hex::decode("\xe3\x80\x80" "ab" "\xc2\xa0"), (Bytes{0xab}));
  EXPECT_EQ(hex::decode(""), Bytes{});
  EXPECT_EQ(hex::decode("   "), Bytes{});
}

TEST(Hex, DecodeRefusesMalformedText) {
  for (std::string_view bad : {"0a0", "0g", "zz", "a\xc3\xa9", "\xc3\xa9" "ab", "0 ab0", "0x12",
                               "+1", "1\xff"}) {
    EXPECT_EQ(hex::decode(bad), std::nullopt) << bad;
  }
}

TEST(Hex, RoundTripsEveryByte) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(hex::decode(hex::encode(all)), all);
}

// 62 and 66 digits are 31 and 33 whole bytes, so only the length can refuse them. The last text
// has the right length but a bad digit.
TEST(Hex, DecodeKeyNeedsExactly32Bytes) {
  const std::string key64(64, 'a');
  auto key = hex::decode_key(" " + key64 + "\n");
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)[0], 0xaa);
  EXPECT_EQ((*key)[31], 0xaa);
  EXPECT_EQ(hex::decode_key(std::string(62, 'a')), std::nullopt);
  EXPECT_EQ(hex::decode_key(std::string(66, 'a')), std::nullopt);
  EXPECT_EQ(hex::decode_key(std::string(63, 'a') + "g"), std::nullopt);
}

}  // namespace
}  // namespace corvanel
