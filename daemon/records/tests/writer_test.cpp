// The writer's two forms, its escapes and its numbers, and generic values
// written with sorted keys.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "core/utf8.hpp"
#include "daemon/records/json.hpp"
#include "daemon/records/terms.hpp"
#include "daemon/records/writer.hpp"

namespace corvanel::records {
namespace {

TEST(Writer, GenericValuesSortKeysInBothForms) {
  auto v = boost::json::parse(R"({"b":[1,{"z":null,"a":[]}],"a":{},"c":"x"})");
  EXPECT_EQ(write_compact(v), R"({"a":{},"b":[1,{"a":[],"z":null}],"c":"x"})");
  EXPECT_EQ(write_pretty(v),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"a\": [],\n"
            "      \"z\": null\n"
            "    }\n"
            "  ],\n"
            "  \"c\": \"x\"\n"
            "}");
}

TEST(Writer, EscapesOnlyWhatJsonNeeds) {
  boost::json::value v = boost::json::string_view("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9", 16);
  EXPECT_EQ(write_compact(v), "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\"");
  // What is written reads back the same.
  auto back = read<boost::json::value>(write_compact(v));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, v);
}

TEST(Writer, NumbersInShortestForm) {
  struct {
    double value;
    const char* text;
  } const cases[] = {
      {1.0, "1.0"},       {1.5, "1.5"},         {-0.0, "-0.0"},     {0.0, "0.0"},
      {100.0, "100.0"},   {0.001, "0.001"},     {1e-5, "0.00001"}, {1e-6, "1e-6"},     {1.5e-7, "1.5e-7"},
      {1e16, "1e16"},     {1e15, "1000000000000000.0"},             {123456.789, "123456.789"},
      {1e300, "1e300"},   {1.8446744073709552e19, "1.8446744073709552e19"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;

  boost::json::value v = boost::json::array{std::int64_t(-3), std::uint64_t(18446744073709551615ull), 2.0,
                                            std::numeric_limits<double>::infinity()};
  EXPECT_EQ(write_compact(v), "[-3,18446744073709551615,2.0,null]");
}

TEST(Writer, IllFormedTextGoesOutAsReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct {
    std::string_view text;
    std::string written;
  } const cases[] = {
      {"a\xFF" "b", "a" + replacement + "b"},                       // a byte that never starts a sequence
      {"\x80\x80", replacement + replacement},                      // lone continuation bytes
      {"x\xE2\x82", "x" + replacement},                             // cut short at the end
      {"\xE2\x82" "q", replacement + "q"},                          // cut short by a plain byte
      {"\xED\xA0\x80", replacement + replacement + replacement},    // a surrogate
      {"\xC0\xAF", replacement + replacement},                      // overlong
      {"\xF4\x90\x80\x80", std::string(replacement) + replacement + replacement + replacement},  // above U+10FFFF
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},  // well-formed stays
      {"\"\xFF\n", "\\\"" + replacement + "\\n"},                   // next to escapes
  };
  for (const auto& c : cases) {
    Writer w(Style::compact);
    w.string(c.text);
    std::string out = std::move(w).take();
    EXPECT_EQ(out, "\"" + c.written + "\"") << c.text;
    // It reads back as the lossy decoding of the text.
    auto back = read<boost::json::value>(out);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(back->as_string(), utf8::decode_lossy(c.text));
  }
}

TEST(Writer, RecordWithIllFormedTextReadsBack) {
  // A home folder whose name is not UTF-8 ends up in state.json.
  StoredTerm stored;
  stored.term.id = "0c41a9e2";
  stored.term.name = "caf\xE9";
  stored.term.cwd = "/home/caf\xE9/x";
  stored.term.agent = "shell";
  stored.preset = Preset{"\xC3", "e", "p"};
  std::vector<StoredTerm> terms{stored};
  auto back = read_state(write_state(terms));
  ASSERT_TRUE(back.ok()) << back.error().message;
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].term.name, "caf\xEF\xBF\xBD");
  EXPECT_EQ((*back)[0].term.cwd, "/home/caf\xEF\xBF\xBD/x");
  EXPECT_EQ((*back)[0].preset->model, "\xEF\xBF\xBD");

  // Keys of generic values too.
  boost::json::object object;
  object[boost::json::string_view("k\xFE", 2)] = boost::json::string_view("v\xFE", 2);
  auto value = read<boost::json::value>(write_pretty(boost::json::value(object)));
  ASSERT_TRUE(value.ok()) << value.error().message;
  EXPECT_EQ(value->at("k\xEF\xBF\xBD"), "v\xEF\xBF\xBD");
}

}  // namespace
}  // namespace corvanel::records
