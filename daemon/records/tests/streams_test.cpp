// The stream records: Open's one required key, Resize, the Offer's fixed
// secret and address list, and the hook line's free event.
#include <gtest/gtest.h>

#include "daemon/records/json.hpp"
#include "daemon/records/streams.hpp"

namespace corvanel::records {
namespace {

// Feeds JSON text to the stream record parsers and compares the parsed fields, the error texts and
// the compact output. The helper here builds the list of numbers from 0 to n - 1, so secret(3)
// gives [0,1,2] and each element's value equals its index. With 16 elements it is 39 characters
// long, a length the expected columns in the Offer cases depend on. Addresses are tested both
// inside an Offer and through SocketAddress directly, where a failed parse gives an empty result
// instead of an error text.
std::string secret(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(i);
  return out + "]";
}

TEST(Open, KindAloneIsRequired) {
  auto term = parse_open(R"({"kind": "term"})");
  ASSERT_TRUE(term.ok());
  // Comparing with a default Open that has only kind set proves that the other nine fields were
  // left at their defaults.
  Open expected;
  expected.kind = "term";
  EXPECT_EQ(*term, expected);
  // The list form may stop after the first element, since the fields behind it have defaults; the
  // empty list below fails because kind itself is missing.
  auto control = parse_open(R"(["control"])");
  ASSERT_TRUE(control.ok());
  EXPECT_EQ(control->kind, "control");
  auto upload = parse_open(R"({"kind":"upload","name":"a.png","size":1048576})");
  ASSERT_TRUE(upload.ok());
  EXPECT_EQ(upload->size, 1048576u);
  EXPECT_EQ(write_compact(*upload), R"({"kind":"upload","name":"a.png","size":1048576})");

  EXPECT_EQ(parse_open("{}").error().message, "missing field `kind` at line 1 column 2");
  EXPECT_EQ(parse_open("[]").error().message, "invalid length 0, expected struct Open with 10 elements at line 1 column 2");
  // The port must fit 16 bits, so 70000 is over the maximum of 65535; the column is that of the
  // number's last digit.
  EXPECT_EQ(parse_open(R"({"kind": "port", "port": 70000})").error().message,
            "invalid value: integer `70000`, expected u16 at line 1 column 30");
}

TEST(Resize, ColsAndRowsRequired) {
  EXPECT_EQ(*parse_resize(R"({"cols": 80, "rows": 24})"), (Resize{80, 24, false}));
  EXPECT_EQ(*parse_resize("[80, 24, true]"), (Resize{80, 24, true}));
  EXPECT_EQ(parse_resize(R"({"cols": 80})").error().message, "missing field `rows` at line 1 column 12");
  // Two elements would be enough here, as the third defaults to false, but the error text gives
  // the full count of 3.
  EXPECT_EQ(parse_resize("[80]").error().message,
            "invalid length 1, expected struct Resize with 3 elements at line 1 column 4");
}

TEST(Offer, SecretAndAddresses) {
  // The addresses come before the secret on purpose: members read in either order, while the
  // output further down puts the secret first.
  auto offer = parse_offer(R"({"at": ["[2001:DB8::1]:4433", "192.0.2.7:5000", "[fe80::1%3]:9"], "secret": )" +
                           secret(16) + "}");
  ASSERT_TRUE(offer.ok()) << offer.error().message;
  EXPECT_EQ(offer->secret[15], 15);
  ASSERT_EQ(offer->at.size(), 3u);
  // IPv6 text is normalised to lower case on reading, so the address written back differs from the
  // input in its letters.
  EXPECT_EQ(offer->at[0], (SocketAddress{"2001:db8::1", 4433, true}));
  EXPECT_EQ(offer->at[1], (SocketAddress{"192.0.2.7", 5000, false}));
  EXPECT_EQ(offer->at[2].to_string(), "[fe80::1%3]:9");
  // An empty address list is accepted, but leaving the key out is an error, as a case below shows.
  auto empty = parse_offer(R"({"secret":)" + secret(16) + R"(,"at":[]})");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->at.empty());
  EXPECT_EQ(write_compact(*offer), R"({"secret":)" + secret(16) +
                                       R"(,"at":["[2001:db8::1]:4433","192.0.2.7:5000","[fe80::1%3]:9"]})");

  // A secret that is too long is not counted, unlike one that is too short. Reading stops after 16
  // elements, so secret(17) fails at column 50, where the seventeenth number starts just past its
  // comma.
  struct {
    std::string text;
    const char* error;
  } const cases[] = {
      {R"({"secret":)" + secret(15) + R"(,"at":[]})",
       "invalid length 15, expected an array of length 16 at line 1 column 46"},
      {R"({"secret":)" + secret(17) + R"(,"at":[]})", "trailing characters at line 1 column 50"},
      {R"({"secret":[256],"at":[]})", "invalid value: integer `256`, expected u8 at line 1 column 14"},
      {R"({"secret":"x","at":[]})", "invalid type: string \"x\", expected an array of length 16 at line 1 column 13"},
      {R"({"secret":)" + secret(16) + "}", "missing field `at` at line 1 column 50"},
      {R"({"at":["host:80"]})", "invalid socket address syntax at line 1 column 16"},
      {R"({"at":[5]})", "invalid type: integer `5`, expected socket address at line 1 column 8"},
  };
  for (const auto& c : cases) {
    auto got = parse_offer(c.text);
    // The error is only there to read after a failure, so a text that unexpectedly parses has to
    // end the test here.
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().message, c.error) << c.text;
  }
}

TEST(SocketAddress, AcceptsOnlyAddressesAndPorts) {
  // Each text breaks one rule: no host names, a port that is present, unsigned and at most 65535,
  // four octets without leading zeros, brackets around IPv6 alone, and a numeric scope.
  for (const char* bad : {"host:80", "1.2.3.4", "1.2.3.4:", "1.2.3.4:65536", "1.2.3.4:+80", "01.2.3.4:80",
                          "1.2.3:80", "::1:80", "[::1]80", "[::1]:", "[1.2.3.4]:80", "[fe80::1%x]:80", ""}) {
    EXPECT_FALSE(SocketAddress::parse(bad)) << bad;
  }
  EXPECT_EQ(SocketAddress::parse("0.0.0.0:0")->to_string(), "0.0.0.0:0");
  EXPECT_EQ(SocketAddress::parse("[::ffff:192.0.2.1]:65535")->to_string(), "[::ffff:192.0.2.1]:65535");
}

TEST(HookMsg, EventIsAnyValueAndRequired) {
  // A null event counts as present and is kept as a null value; only a missing key is an error.
  // The unknown member v is skipped.
  auto null_event = parse_hook_msg(R"({"agent": "opencode", "term": "ab12", "event": null, "v": 2})");
  ASSERT_TRUE(null_event.ok());
  EXPECT_TRUE(null_event->event.is_null());
  auto event = parse_hook_msg(R"({"term":"ab12","agent":"claude","event":{"hook":"Stop","n":[1,2.5]}})");
  ASSERT_TRUE(event.ok());
  EXPECT_EQ(event->event.at("hook"), "Stop");
  EXPECT_EQ(write_compact(*event), R"({"agent":"claude","term":"ab12","event":{"hook":"Stop","n":[1,2.5]}})");
  EXPECT_EQ(parse_hook_msg(R"({"agent": "opencode", "term": "ab12"})").error().message,
            "missing field `event` at line 1 column 37");
  EXPECT_EQ(parse_hook_msg(R"(["a","t"])").error().message,
            "invalid length 2, expected struct HookMsg with 3 elements at line 1 column 9");

  // The event's nesting counts towards the limit of the whole line.
  std::string head = R"({"agent":"a","term":"t","event":)";
  // The line's own brace takes one level, so 127 nested arrays fit and the 128th opening bracket
  // is refused, which is the column expected below.
  EXPECT_TRUE(parse_hook_msg(head + std::string(127, '[') + std::string(127, ']') + "}").ok());
  EXPECT_EQ(parse_hook_msg(head + std::string(128, '[') + std::string(128, ']') + "}").error().message,
            "recursion limit exceeded at line 1 column " + std::to_string(head.size() + 128));
}

}  // namespace
}  // namespace corvanel::records
