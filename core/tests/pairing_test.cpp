/*
 * Checks the two formats used in pairing: the link that carries an Offer as text, and the Claim a
 * device sends as bytes. Offers are formatted, parsed back and compared field by field, then
 * damaged one parameter at a time to see which letter the error names. Claims are built by hand
 * for decoding, so the byte layout is checked apart from encode, and the last test joins the two.
 */
#include "core/pairing.hpp"

#include <gtest/gtest.h>

#include "core/hex.hpp"

namespace corvanel::pairing {
namespace {

// 64 hex digits make the 32-byte key and 32 digits the 16-byte secret; the damage cases below rely
// on these exact lengths.
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kSecret = "0123456789abcdef0123456789abcdef";

Offer sample_offer() {
  Offer offer;
  offer.relay = "wss://relay.example.net/v1";
  offer.host = "h-42";
  offer.host_key = *hex::decode_key(kKey);
  // The decoded temporary lives until the end of this statement, so its iterator is valid for the
  // copy.
  std::copy_n(hex::decode(kSecret)->begin(), 16, offer.secret.begin());
  offer.token = "tok";
  return offer;
}

void expect_same(const Offer& a, const Offer& b) {
  EXPECT_EQ(a.relay, b.relay);
  EXPECT_EQ(a.host, b.host);
  EXPECT_EQ(a.host_key, b.host_key);
  EXPECT_EQ(a.secret, b.secret);
  EXPECT_EQ(a.token, b.token);
}

TEST(PairingCode, FormatsTheLink) {
  EXPECT_EQ(format_pairing_uri(sample_offer()),
            "corvanel://pair?v=1&r=wss://relay.example.net/v1&h=h-42&k=" + kKey + "&s=" + kSecret +
                "&t=tok");
  // Escaping works on bytes with uppercase digits, so a two-byte letter becomes %C3%A9; the colon
  // and slash stay, which keeps the relay address readable in the link.
  EXPECT_EQ(percent_encode("a b%&=+\xc3\xa9-._~:/Z9"), "a%20b%25%26%3D%2B%C3%A9-._~:/Z9");
}

TEST(PairingCode, RoundTripsAwkwardTexts) {
  Offer offer = sample_offer();
  // The texts contain the link's own separators and a bare percent sign, which would split or
  // corrupt the parameters if left unescaped.
  offer.relay = "ws://relay host:8080/p%th?x=1&y=2+3";
  offer.host = "Büro & Küche = 100%";
  offer.token = "a+b c=d&e%f\xe2\x9c\x93";
  auto parsed = parse_pairing_uri(format_pairing_uri(offer));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  expect_same(*parsed, offer);
  // Offer::parse also accepts the blanks and line ending that a pasted code may bring along.
  auto again = Offer::parse("  " + format_pairing_uri(offer) + "\r\n");
  ASSERT_TRUE(again.ok());
  expect_same(*again, offer);
}

TEST(PairingCode, ParametersInAnyOrderAndOthersIgnored) {
  // junk has no equals sign and x is unknown; neither stops the parse.
  auto parsed = parse_pairing_uri("corvanel://pair?t=tok&x=9&junk&s=" + kSecret + "&k=" +
                                  kKey + "&h=h-42&r=wss://relay.example.net/v1&v=1");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  expect_same(*parsed, sample_offer());
}

struct BadCode {
  std::string text;
  std::string expected;
};

// Replaces one value in a good link without escaping it, so broken escapes can be put in:
// with("h", "") leaves "&h=&k=".
std::string with(const std::string& name, const std::string& value) {
  std::string text = format_pairing_uri(sample_offer());
  const std::string key = "&" + name + "=";
  // v comes first and follows a question mark, but "?v=" is as long as "&v=", so key.size() still
  // finds the start of the value.
  const std::size_t at = text.find(name == "v" ? "?v=" : key);
  const std::size_t start = at + key.size();
  const std::size_t end = text.find('&', start);
  return text.substr(0, start) + value + (end == std::string::npos ? "" : text.substr(end));
}

TEST(PairingCode, RefusesDamagedCodesNamingTheParameter) {
  const std::string good = format_pairing_uri(sample_offer());
  auto damaged = [](char letter) {
    return std::string("the pairing code is incomplete or damaged (") + letter + ")";
  };
  const BadCode cases[] = {
      {"CORVANEL://PAIR?" + good.substr(16), "not a pairing code"},
      {"https://corvanel.example/pair?v=1", "not a pairing code"},
      {"", "not a pairing code"},
      {with("v", "2"), "this pairing code needs a newer version of the app"},
      {with("v", "01"), "this pairing code needs a newer version of the app"},
      {"corvanel://pair?" + good.substr(20), damaged('v')},
      {with("r", "https://relay.example.net"), damaged('r')},
      {with("r", "WSS://relay.example.net"), damaged('r')},
      {with("h", ""), damaged('h')},
      {with("k", kKey.substr(1)), damaged('k')},
      {with("k", kKey + "00"), damaged('k')},
      {with("s", kSecret.substr(2)), damaged('s')},
      {with("s", kSecret + "00"), damaged('s')},
      {with("s", "0123456789abcdef0123456789abcdeg"), damaged('s')},
      {with("t", ""), damaged('t')},
      {good.substr(0, good.find("&t=")), damaged('t')},
      {with("t", "abc%4"), damaged('t')},
      {with("t", "abc%zz"), damaged('t')},
      {with("h", "%+4"), damaged('h')},
      {with("h", "%ff"), damaged('h')},  // not UTF-8
      // Only the first "s=" is read.
      {with("s", "00") + "&s=" + kSecret, damaged('s')},
  };
  for (const auto& c : cases) {
    auto parsed = parse_pairing_uri(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().message(), c.expected) << c.text;
  }
  // A later duplicate of a good first value is never looked at.
  EXPECT_TRUE(parse_pairing_uri(good + "&s=00").ok());
}

Bytes claim_bytes(std::string_view name, std::uint8_t version = '1') {
  // The layout is "pair", a version character, 16 secret bytes and the name, so the name starts at
  // offset 21.
  Bytes out{'p', 'a', 'i', 'r', version};
  for (int i = 0; i < 16; ++i) out.push_back(static_cast<std::uint8_t>(i));
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

TEST(PairingClaim, DecodesSecretAndCleanName) {
  auto claim = Claim::decode(claim_bytes("  Pixel\a\n "));
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->name, "Pixel");
  EXPECT_EQ(claim->secret[15], 15);
  EXPECT_EQ(Claim::decode(claim_bytes(""))->name, "");
  // The literals are split because a hex escape takes in every hex digit after it, and b and c are
  // such digits. The delete character, U+0085 and the trailing no-break space are all dropped.
  EXPECT_EQ(Claim::decode(claim_bytes("a\x7f" "b\xc2\x85" "c\xc2\xa0"))->name, "abc");
  EXPECT_EQ(Claim::decode(claim_bytes(std::string(64, 'n')))->name, std::string(64, 'n'));
}

TEST(PairingClaim, RefusesWhatIsNoClaim) {
  // Decoding refuses a 65-byte name instead of cutting it, unlike encode.
  EXPECT_FALSE(Claim::decode(claim_bytes(std::string(65, 'n'))));
  EXPECT_FALSE(Claim::decode(claim_bytes("phone", '2')));
  // 20 bytes is one short of the fixed part.
  EXPECT_FALSE(Claim::decode(ByteView(claim_bytes("")).first(20)));
  EXPECT_FALSE(Claim::decode(as_bytes("pair")));
  // The byte c3 must be followed by a continuation byte; the letter o is none, so the name is not
  // UTF-8.
  EXPECT_FALSE(Claim::decode(claim_bytes("ph\xc3one")));
}

TEST(PairingClaim, EncodeCutsTheNameAtACharacterBoundary) {
  Claim claim;
  claim.secret.fill(0xab);
  claim.name = std::string(63, 'x') + "\xc3\xa9";  // 65 bytes, the last letter two bytes wide
  Bytes bytes = claim.encode();
  // A cut at 64 bytes would split the last letter, so all of it is dropped and 63 bytes remain;
  // decode would refuse half a letter.
  EXPECT_EQ(bytes.size(), 21u + 63u);
  auto decoded = Claim::decode(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->name, std::string(63, 'x'));
  EXPECT_EQ(decoded->secret, claim.secret);

  claim.name = "Ada's phone";
  EXPECT_EQ(Claim::decode(claim.encode())->name, "Ada's phone");
}

}  // namespace
}  // namespace corvanel::pairing
