// The reader's conventions, shown on small records of the home files: keys,
// the positional form, defaults, integer rules, syntax errors and the
// position that every error text ends with.
#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include "daemon/records/home.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::records {
namespace {

// Fixes the reader's behaviour through tables of input and exact error text, plus a few tests that
// compute the expected column. Pending, with one string and one u64, serves as the sample record,
// and generic Boost.JSON values cover arrays, depth and repeated members. Most rows differ from a
// valid text in one detail, so the message and its position belong to that detail. The same type
// serves both tables, with an empty error marking success.
struct Case {
  const char* input;
  const char* error;  // empty: the text reads
};

// The assertion returns from this helper alone when it fails, so the caller's loop still goes on
// to the remaining rows.
void expect(const Result<Pending>& got, const Case& c) {
  if (*c.error == '\0') {
    EXPECT_TRUE(got.ok()) << c.input << ": " << (got.ok() ? "" : got.error().message);
  } else {
    ASSERT_FALSE(got.ok()) << c.input;
    EXPECT_EQ(got.error().message, c.error) << c.input;
  }
}

// Positions count lines from 1 and columns in bytes, and a wrong scalar is reported at its last
// byte: in the `-1` row the sign is at column 25 and the error at 26.
TEST(Reader, PendingConformance) {
  // 18446744073709551615 is the largest u64. One more no longer fits an integer, so it is read as
  // floating point and fails by type, not by value. `1e2` is floating point too, whole or not, and
  // the message prints it as 100.0.
  const Case cases[] = {
      {R"({"secret":"ab","expires":5})", ""},
      {R"(  {"expires":5, "secret":"ab"}  )", ""},
      {R"({"secret":"ab"})", "missing field `expires` at line 1 column 15"},
      {R"({"secret":"a","secret":"b","expires":1})", "duplicate field `secret` at line 1 column 22"},
      {R"({"secret":5,"expires":1})", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {R"({"secret":null,"expires":1})", "invalid type: null, expected a string at line 1 column 14"},
      {R"({"secret":"a","expires":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 26"},
      {R"({"secret":"a","expires":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 27"},
      {R"({"secret":"a","expires":1e2})",
       "invalid type: floating point `100.0`, expected u64 at line 1 column 27"},
      {R"({"secret":"a","expires":"5"})", "invalid type: string \"5\", expected u64 at line 1 column 27"},
      {R"({"secret":"a","expires":18446744073709551615})", ""},
      {R"({"secret":"a","expires":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 44"},
      {R"({"secret":"a","expires":true})", "invalid type: boolean `true`, expected u64 at line 1 column 28"},
      {R"({"secret":"a","expires":[1]})", "invalid type: sequence, expected u64 at line 1 column 24"},
      {R"({"secret":"a","expires":01})", "invalid number at line 1 column 26"},
      {R"({"secret":"a","expires":1e999})", "number out of range at line 1 column 29"},
      {R"(["a",5])", ""},
      {R"(["a"])", "invalid length 1, expected struct Pending with 2 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Pending with 2 elements at line 1 column 2"},
      {R"(["a",5,6])", "trailing characters at line 1 column 8"},
      {R"(["a",5,])", "trailing comma at line 1 column 8"},
      {R"("x")", "invalid type: string \"x\", expected struct Pending at line 1 column 3"},
      {R"(7)", "invalid type: integer `7`, expected struct Pending at line 1 column 1"},
      {R"({"secret":"a","expires":1} x)", "trailing characters at line 1 column 28"},
      {"{\"secret\":\"a\",\"expires\":1}\n\t \r\n", ""},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"secret":"a","expires":1,})", "trailing comma at line 1 column 27"},
      {R"({"secret":"a" "expires":1})", "expected `,` or `}` at line 1 column 15"},
      {R"({secret:1})", "key must be a string at line 1 column 2"},
      {R"({"secret" "a"})", "expected `:` at line 1 column 11"},
      {R"({"secret":"a")", "EOF while parsing an object at line 1 column 13"},
      {R"({"secret":"a)", "EOF while parsing a string at line 1 column 12"},
      {R"({"secret":"a","expires":nul})", "expected ident at line 1 column 28"},
      {R"({"secret":"a\q","expires":1})", "invalid escape at line 1 column 14"},
      {"{\"secret\":\"a\tb\",\"expires\":1}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
      {"{\"secret\":\"\xff\",\"expires\":1}", "invalid unicode code point at line 1 column 13"},
      {R"({"secret":"\ude00","expires":1})", "lone leading surrogate in hex escape at line 1 column 17"},
      {R"({"secret":"\ud83dx","expires":1})", "unexpected end of hex escape at line 1 column 18"},
      // Keys nobody asked for are skipped, whatever they hold, if well-formed.
      {R"({"x":{"a":[1,{"b":null}],"c":"\ud800"},"secret":"a","expires":1,"y":1e999})", ""},
      {R"({"x":[1,],"secret":"a","expires":1})", "expected value at line 1 column 9"},
      {R"({"x":{"a":1,},"secret":"a","expires":1})", "key must be a string at line 1 column 13"},
      {R"({"x":"a)", "EOF while parsing a string at line 1 column 7"},
      {R"({"Secret":"a","secret":"b","expires":1})", ""},
      {"{\n  \"secret\": \"a\"\n}", "missing field `expires` at line 3 column 1"},
      {"{\n  \"secret\": \"a\",\n  \"expires\": x\n}", "expected value at line 3 column 14"},
  };
  // Skipped values are checked for syntax but not for meaning: `1e999` and a lone surrogate fail
  // as field values, yet pass under an unknown key. A trailing comma inside a skipped value also
  // gets a different message from one in the record itself. `Secret` is such an unknown key, since
  // case matters, so it does not clash with `secret`.
  for (const auto& c : cases) expect(read<Pending>(c.input), c);
}

TEST(Reader, UnescapesStrings) {
  auto got = read<Pending>(R"({"secret":"a\u00e9\n\"\\\/\ud83d\ude00","expires":0})");
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->secret, "a\xc3\xa9\n\"\\/\xf0\x9f\x98\x80");
}

// Long strings are scanned in words: every special byte must be found at
// every place in a word.
TEST(Reader, LongStringsAtEveryAlignment) {
  // Seventeen paddings in a row move the special byte through every offset of an 8-byte or 16-byte
  // word, wherever the string starts.
  for (int before = 0; before < 17; ++before) {
    std::string pad(static_cast<std::size_t>(before), 'a');
    // Nine bytes are more than an 8-byte word, so the scan must also carry on correctly after the
    // special byte.
    std::string tail(9, 'b');
    std::string head = R"({"secret":")";

    // The C++ literal holds a backslash and an n, an escape for the reader to decode, not a raw
    // newline.
    auto escaped = read<Pending>(head + pad + "\\n" + tail + "\",\"expires\":0}");
    ASSERT_TRUE(escaped.ok()) << before;
    EXPECT_EQ(escaped->secret, pad + "\n" + tail);

    auto accented = read<Pending>(head + pad + "\xc3\xa9" + tail + "\",\"expires\":0}");
    ASSERT_TRUE(accented.ok()) << before;
    EXPECT_EQ(accented->secret, pad + "\xc3\xa9" + tail);

    // A raw control byte is reported where it stands, one past the head and the padding.
    std::string control = head + pad + "\x01" + tail + "\",\"expires\":0}";
    EXPECT_EQ(read<Pending>(control).error().message,
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                  std::to_string(head.size() + pad.size() + 1))
        << before;

    // c3 opens a two-byte sequence, but a `b` follows. The fault is reported at the closing quote,
    // not at the bad byte: 1 for c3, 9 for the tail and 1 for the quote make the 11 added below.
    std::string broken = head + pad + "\xc3" + tail + "\",\"expires\":0}";
    EXPECT_EQ(read<Pending>(broken).error().message,
              "invalid unicode code point at line 1 column " + std::to_string(head.size() + pad.size() + 11))
        << before;
  }
}

// nested(2) gives `[[]]`. An opening bracket's column equals its level, which makes the expected
// positions easy to derive.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Reader, DepthLimitCountsEveryLevel) {
  // 128 levels is the last depth that reads; the 129th bracket fails at its own column.
  EXPECT_TRUE(read<boost::json::value>(nested(128)).ok());
  auto deep = read<boost::json::value>(nested(129));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 129");

  // A skipped value counts from the depth of the record that holds it.
  std::string inside = R"({"secret":"a","expires":1,"x":)";
  // The record's brace is level 1, so 127 arrays reach exactly 128. With 128 arrays the last
  // opening bracket is one too many, at column 30 + 128 = 158.
  EXPECT_TRUE(read<Pending>(inside + nested(127) + "}").ok());
  auto skipped = read<Pending>(inside + nested(128) + "}");
  ASSERT_FALSE(skipped.ok());
  EXPECT_EQ(skipped.error().message, "recursion limit exceeded at line 1 column 158");

  // Far deeper input fails the same way, without exhausting the stack.
  EXPECT_FALSE(read<boost::json::value>(std::string(1000000, '[')).ok());
}

TEST(Reader, GenericValues) {
  // Numbers keep their kind: small integers are signed, 2.5 is a double, and the largest u64 has
  // to be stored as unsigned because no int64 can hold it.
  auto v = read<boost::json::value>(R"({"b":[1,-2,2.5,true,null],"a":"x","a":"y","big":18446744073709551615})");
  ASSERT_TRUE(v.ok()) << v.error().message;
  const auto& o = v->as_object();
  // Records differ here: a repeated field is an error for them.
  EXPECT_EQ(o.at("a"), "y");  // a repeated member keeps its later value
  EXPECT_EQ(o.at("b").as_array()[0].as_int64(), 1);
  EXPECT_EQ(o.at("b").as_array()[1].as_int64(), -2);
  EXPECT_EQ(o.at("b").as_array()[2].as_double(), 2.5);
  EXPECT_EQ(o.at("big").as_uint64(), 18446744073709551615ull);

  // Input that merely stops early gives an EOF message, as `1.` and `tru` do, while a wrong byte
  // is named at its place, as in `1.x` and `nulL`.
  const Case bad[] = {
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"[] []", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : bad) {
    auto got = read<boost::json::value>(c.input);
    ASSERT_FALSE(got.ok()) << c.input;
    EXPECT_EQ(got.error().message, c.error) << c.input;
  }
}

}  // namespace
}  // namespace corvanel::records
