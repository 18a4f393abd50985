/*
 * Checks encode_qr at the edges of symbol capacity: texts of chosen lengths must give square
 * symbols of the expected width, and a text one byte past the largest capacity must give an error.
 */
#include "core/qr.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvanel {
namespace {

TEST(Qr, EncodesACodeAsTheSmallestSymbolOfLevelL) {
  struct Case {
    std::size_t length;
    int width;
  };
  // Byte mode at level L: version 8 holds up to 192 bytes, version 9 up to
  // 230, version 40 (177 modules) up to 2953.
  const Case cases[] = {{156, 49}, {192, 49}, {193, 53}, {2953, 177}};
  // A symbol of version v is 4v + 17 modules wide, so 192 bytes give 49 and one byte more gives
  // 53.
  for (const auto& c : cases) {
    std::string text = "corvanel://pair?v=1&r=wss://relay.example&h=h1&k=";
    // Lower-case letters are outside QR's alphanumeric mode, so the byte-mode limits apply.
    text.resize(c.length, 'a');
    auto modules = encode_qr(text);
    ASSERT_TRUE(modules.ok()) << c.length << ": " << modules.error().message;
    EXPECT_EQ(modules->width, c.width) << c.length;
    EXPECT_EQ(modules->dark.size(), static_cast<std::size_t>(c.width * c.width));
  }
}

TEST(Qr, TextsThatFitNoSymbolAreRefused) {
  auto modules = encode_qr(std::string(2954, 'a'));
  ASSERT_FALSE(modules.ok());
  EXPECT_TRUE(modules.error().message.starts_with("cannot draw the code: ")) << modules.error().message;
  EXPECT_GT(modules.error().message.size(), std::string("cannot draw the code: ").size());
}

}  // namespace
}  // namespace corvanel
