/*
 * Tests the two steps a pass goes through: read_account_pass turns signed bytes into fields or
 * refuses them, and account_pass_admits compares those fields with a host id, a phone key and the
 * current time. The reading tests get their bytes from AccountSigner and then damage the layout or
 * the signature. The admission test fills AccountPass directly, so no signature takes part in it.
 */
#include "core/account_pass.hpp"

#include <gtest/gtest.h>

#include "tests/support/account_signer.hpp"

namespace corvanel::account {
namespace {

using test::AccountSigner;

// The group order L, little-endian, as Ed25519 encodes S.
constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// A key of one repeated byte; different n give different keys.
Key phone_key(std::uint8_t n) {
  Key key{};
  key.fill(n);
  return key;
}

// The test framework builds a new fixture for each test, so nothing signed in one test carries
// over to another.
class AccountPassRead : public ::testing::Test {
 protected:
  AccountSigner signer;
  AccountSigner other;
  Key phone = phone_key(7);
};

// The eight bytes of the end time all differ, so a swapped byte order would show.
TEST_F(AccountPassRead, ReadsEveryFieldOfAGoodPass) {
  auto pass = read_account_pass(signer.public_key(), signer.pass("host-1", phone, 0x0102030405060708, "Pixel"));
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->host_id, "host-1");
  EXPECT_EQ(pass->name, "Pixel");
  EXPECT_EQ(pass->key, phone);
  EXPECT_EQ(pass->until, 0x0102030405060708u);
}

// Lengths are stored in one byte, so 255 is the largest. The fixed part is 111 bytes: prefix 5,
// host length 1, key 32, end time 8, name length 1 and signature 64.
TEST_F(AccountPassRead, ReadsTheLongestHostIdAndName) {
  std::string host(255, 'h'), name(255, 'n');
  auto pass = read_account_pass(signer.public_key(), signer.pass(host, phone, 9, name));
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->host_id, host);
  EXPECT_EQ(pass->name, name);
  EXPECT_EQ(signer.pass(host, phone, 9, name).size(), 111u + 255 + 255);
}

TEST_F(AccountPassRead, EmptyHostIdAndNameAreRead) {
  auto pass = read_account_pass(signer.public_key(), signer.pass("", phone, 9, ""));
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->host_id, "");
  EXPECT_EQ(pass->name, "");
}

// Every body below is validly signed, so only its layout can refuse it.
TEST_F(AccountPassRead, RefusesEveryLayoutDefectEvenWhenSigned) {
  // For this body the offsets are: prefix 0 to 4, host length 5, host 6 to 9, key 10 to 41, end
  // time 42 to 49, name length 50, name 51 and 52. The sums below, such as 6 + 4 + 40 for the name
  // length, follow from that.
  Bytes good = AccountSigner::pass_body("host", phone, 100, "ph");
  auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  Bytes longer = good;
  longer.push_back('x');
  struct Case {
    const char* what;
    Bytes body;
  };
  const Case cases[] = {
      {"prefix only", Bytes{'a', 'c', 'c', 't', '1'}},
      {"other prefix", with(4, '2')},
      {"host length past the end", with(5, 200)},
      {"no room for the key", cut(6 + 4 + 31)},
      {"no room for the name length", cut(6 + 4 + 40)},
      {"name cut short", cut(good.size() - 1)},
      {"name length past the end", with(6 + 4 + 40, 3)},
      {"one byte more", longer},
      {"host id not UTF-8", with(6, 0xff)},
      {"name not UTF-8", with(6 + 4 + 41, 0xc0)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(read_account_pass(signer.public_key(), signer.signed_bytes(c.body))) << c.what;
  }
  // The unchanged body is accepted, so the refusals above come from the changes and not from the
  // signing.
  EXPECT_TRUE(read_account_pass(signer.public_key(), signer.signed_bytes(good)));
}

TEST_F(AccountPassRead, RefusesShortPassesAtTheLengthBounds) {
  // 69 bytes is the prefix and a signature: signed, and still refused.
  EXPECT_FALSE(read_account_pass(signer.public_key(), signer.signed_bytes(Bytes{'a', 'c', 'c', 't', '1'})));
  // One byte less than prefix and signature need together.
  EXPECT_FALSE(read_account_pass(signer.public_key(), Bytes(68, 0)));
  EXPECT_FALSE(read_account_pass(signer.public_key(), Bytes{}));
}

TEST_F(AccountPassRead, RefusesABadSignature) {
  Bytes pass = signer.pass("host", phone, 100, "ph");
  EXPECT_FALSE(read_account_pass(other.public_key(), pass)) << "signed by another account";
  Bytes forged = pass;
  forged[10] ^= 1;  // a changed key byte under the old signature
  EXPECT_FALSE(read_account_pass(signer.public_key(), forged));
  Bytes bad_sig = pass;
  // The signature is the last 64 bytes, R and then S, so 40 from the end is inside R. The S half
  // is covered by the next test.
  bad_sig[pass.size() - 40] ^= 0x20;
  EXPECT_FALSE(read_account_pass(signer.public_key(), bad_sig));
}

TEST_F(AccountPassRead, RefusesANonCanonicalSignature) {
  Bytes pass = signer.pass("host", phone, 100, "ph");
  ASSERT_TRUE(read_account_pass(signer.public_key(), pass));
  // S + L is the same point but not the canonical scalar. S is below L and L
  // below 2^253, so the sum fits in 32 bytes.
  Bytes plus_order = pass;
  std::uint8_t* s = plus_order.data() + plus_order.size() - 32;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // The sum is at most 255 + 255 + 1 = 511, so the carry is 0 or 1.
    unsigned sum = s[i] + kOrder[i] + carry;
    s[i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(read_account_pass(signer.public_key(), plus_order));
  // The top bits of S set: above every scalar.
  Bytes high = pass;
  high.back() |= 0xe0;
  EXPECT_FALSE(read_account_pass(signer.public_key(), high));
}

// The end must lie after now and at most kLongestPass later; both limits are tried one second to
// either side.
TEST(AccountPassCheck, AdmitsOnlyThisHostThisKeyAndAnEndWithinNinetyDays) {
  const Key phone = phone_key(1);
  const std::uint64_t now = 1'800'000'000;
  struct Case {
    const char* what;
    std::string host;
    Key key;
    std::uint64_t until;
    bool admitted;
  };
  const Case cases[] = {
      {"good", "host", phone, now + 60, true},
      {"ends now", "host", phone, now, false},
      {"ended", "host", phone, now - 1, false},
      {"one second ahead", "host", phone, now + 1, true},
      {"exactly 90 days", "host", phone, now + kLongestPass, true},
      {"90 days and a second", "host", phone, now + kLongestPass + 1, false},
      {"far ahead", "host", phone, UINT64_MAX, false},
      {"other host", "host2", phone, now + 60, false},
      {"host differs in case", "Host", phone, now + 60, false},
      {"other key", "host", phone_key(2), now + 60, false},
  };
  for (const Case& c : cases) {
    AccountPass pass{.host_id = c.host, .name = "", .key = c.key, .until = c.until};
    EXPECT_EQ(account_pass_admits(pass, "host", phone, now), c.admitted) << c.what;
  }
  // Here now + kLongestPass would wrap around to a small number, yet the pass has one second left
  // and must be admitted.
  AccountPass pass{.host_id = "host", .name = "", .key = phone, .until = UINT64_MAX};
  EXPECT_TRUE(account_pass_admits(pass, "host", phone, UINT64_MAX - 1)) << "no overflow near the top";
}

}  // namespace
}  // namespace corvanel::account
