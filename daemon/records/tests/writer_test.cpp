// The writer's two forms, its escapes and its numbers, and generic values
// written with sorted keys.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "daemon/records/json.hpp"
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

}  // namespace
}  // namespace corvanel::records
