/*
 * Checks that secret::equal holds just for byte sequences of the same length and content, and that
 * secret::wipe leaves a key all zero.
 */
#include "core/secret.hpp"

#include <gtest/gtest.h>

namespace corvanel {
namespace {

TEST(Secret, EqualComparesEveryByteAndTheLength) {
  const Bytes a{1, 2, 3, 4};
  EXPECT_TRUE(secret::equal(a, Bytes{1, 2, 3, 4}));
  EXPECT_TRUE(secret::equal(Bytes{}, Bytes{}));
  EXPECT_FALSE(secret::equal(a, Bytes{1, 2, 3, 5}));
  EXPECT_FALSE(secret::equal(a, Bytes{0, 2, 3, 4}));
  EXPECT_FALSE(secret::equal(a, Bytes{1, 2, 3}));
  // The extra byte is zero, so a comparison that padded the shorter side would wrongly succeed.
  EXPECT_FALSE(secret::equal(a, Bytes{1, 2, 3, 4, 0}));
}

TEST(Secret, WipeZeroesTheBytes) {
  Key key;
  key.fill(0x5a);
  secret::wipe(key);
  EXPECT_EQ(key, Key{});
}

}  // namespace
}  // namespace corvanel
