/*
 * Checks that parse_decimal takes plain digit runs up to a limit and gives nothing for other text.
 */
#include "core/decimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvanel {
namespace {

TEST(Decimal, ReadsOnlyWholeUnsignedDigitRuns) {
  struct Case {
    std::string_view text;
    std::optional<std::uint16_t> value;
  };
  // An empty value means the text is refused. Leading zeros are fine, but 65536 does not wrap to
  // 0. The last case needs its explicit length, as a plain literal would end at the NUL.
  const Case cases[] = {
      {"0", 0},      {"7", 7},     {"00042", 42}, {"65535", 65535}, {"65536", {}},
      {"99999999999999999999", {}},                 {"", {}},       {"+1", {}},
      {"-1", {}},    {"-0", {}},   {" 1", {}},    {"1 ", {}},       {"1\n", {}},
      {"12a", {}},   {"0x10", {}}, {"1.0", {}},   {"\xd9\xa1", {}},  // an Arabic-Indic one
      {std::string_view("1\0", 2), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_decimal<std::uint16_t>(c.text), c.value) << c.text;
}

// Without a second argument the limit is the largest value of the type.
TEST(Decimal, MaximumIsInclusive) {
  EXPECT_EQ(parse_decimal<std::uint64_t>("3600", 3600), 3600u);
  EXPECT_EQ(parse_decimal<std::uint64_t>("3601", 3600), std::nullopt);
  EXPECT_EQ(parse_decimal<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_decimal<std::uint64_t>("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_decimal<std::uint32_t>("4294967295"), UINT32_MAX);
  EXPECT_EQ(parse_decimal<std::uint32_t>("4294967296"), std::nullopt);
}

}  // namespace
}  // namespace corvanel
