// The control request: every field optional, exact keys, only the object
// form as a request (the record's positional form up to its 37 fields is
// the reader's), and the type words of its errors.
#include <gtest/gtest.h>

#include "daemon/records/json.hpp"
#include "daemon/records/request.hpp"

namespace corvanel::records {
namespace {

// Exercises the request by its two ways in: parse_request, which takes objects only, and the
// general read, which also accepts an array. Successful cases compare whole requests or chosen
// fields, often against a default-built one, and write_compact output is read back to close the
// circle. The failure tables compare exact messages, including the integer type named for each
// field.
TEST(Request, ReadsWithDefaults) {
  // `Op` differs from `op` by case, so it is skipped like `extra` and neither replaces the value
  // nor counts as a duplicate.
  auto r = parse_request(R"({"id": 1, "op": "list", "extra": {"a": [1, 2]}, "Op": "say"})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  Request expected;
  expected.id = 1;
  expected.op = "list";
  // Comparing whole requests also proves that the untouched fields kept their defaults.
  EXPECT_EQ(*r, expected);

  for (const char* empty : {"{}", " \n{}\t"}) {
    auto e = parse_request(empty);
    ASSERT_TRUE(e.ok()) << empty;
    EXPECT_EQ(*e, Request{}) << empty;
  }

  // Elements fill the fields in order, `id`, `parts`, `op`, and the array may stop there because
  // the rest have defaults.
  auto positional = read<Request>(R"([5, true, "list"])");
  ASSERT_TRUE(positional.ok());
  EXPECT_EQ(positional->id, 5u);
  EXPECT_TRUE(positional->parts);
  EXPECT_EQ(positional->op, "list");

  // Null is allowed for `pastCursor` and means absent; `term`, a plain text, refuses it in the
  // error table below.
  auto cursor = parse_request(R"({"pastCursor": null, "id": 18446744073709551615})");
  ASSERT_TRUE(cursor.ok());
  EXPECT_EQ(cursor->past_cursor, std::nullopt);
  EXPECT_EQ(cursor->id, 18446744073709551615ull);
  EXPECT_EQ(parse_request(R"({"pastCursor": "p2"})")->past_cursor, "p2");
}

TEST(Request, EveryKeyReachesItsField) {
  // The texts all differ from one another, so a key wired to the wrong text field would show in
  // the checks. No value equals its default, since such a field would be left out when written and
  // could not be tested by the return trip.
  auto r = parse_request(
      R"({"id":1,"parts":true,"op":"o","term":"t","name":"n","cwd":"c","agent":"a","cols":80,"rows":24,)"
      R"("lines":100,"allow":true,"path":"p","reviewCursor":"rc","resume":"rs","pastCursor":"pc",)"
      R"("model":"m","target":"tg","effort":"e","permission":"pm","anchor":"an","token":"tk",)"
      R"("subscription":"sb","os":"ios","detail":true,"lang":"de","asked":3,"mark":"mk","away":true,)"
      R"("text":"tx","once":"on","action":"add","revision":"rv","paths":"[\"a\"]","choice":2,)"
      R"("label":"lb","key":"enter","menuId":"mi"})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->review_cursor, "rc");
  EXPECT_EQ(r->past_cursor, "pc");
  EXPECT_EQ(r->lines, 100u);
  // `paths` is a string whose content happens to be a JSON list; it stays text and is not parsed
  // here.
  EXPECT_EQ(r->paths, "[\"a\"]");
  EXPECT_EQ(r->choice, 2u);
  EXPECT_EQ(r->menu_id, "mi");
  // What a client writes reads back whole.
  auto back = parse_request(write_compact(*r));
  ASSERT_TRUE(back.ok());
  // Covers the fields that have no check of their own above, as far as writing and reading agree.
  EXPECT_EQ(*back, *r);
}

TEST(Request, WritesOnlyWhatDiffersFromDefaults) {
  Request r;
  r.id = 7;
  r.op = "list";
  r.parts = true;
  // `op` was set before `parts`, yet is written after it: the record's field order decides.
  EXPECT_EQ(write_compact(r), R"({"id":7,"parts":true,"op":"list"})");
}

TEST(Request, Errors) {
  // The text is a std::string because the row with 200 brackets is put together at run time.
  struct {
    std::string text;
    const char* error;
  } const cases[] = {
      {R"({"op": "list", "op": "say"})", "duplicate field `op` at line 1 column 19"},
      {R"({"cols": 65536})", "invalid value: integer `65536`, expected u16 at line 1 column 14"},
      {R"({"cols": -1})", "invalid value: integer `-1`, expected u16 at line 1 column 11"},
      {R"({"cols": 80.0})", "invalid type: floating point `80.0`, expected u16 at line 1 column 13"},
      {R"({"cols": "80"})", "invalid type: string \"80\", expected u16 at line 1 column 13"},
      {R"({"choice":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"({"lines":"x"})", "invalid type: string \"x\", expected usize at line 1 column 12"},
      {R"({"allow":1})", "invalid type: integer `1`, expected a boolean at line 1 column 10"},
      {R"({"term": null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"paths": ["a"]})", "invalid type: sequence, expected a string at line 1 column 10"},
      {R"({"revision": 3})", "invalid type: integer `3`, expected a string at line 1 column 14"},
      {R"({"id": 18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 27"},
      {R"({"op": "list"} x)", "trailing characters at line 1 column 16"},
      {R"({"op": "list")", "EOF while parsing an object at line 1 column 13"},
      {R"({"op": "list",})", "trailing comma at line 1 column 15"},
      {R"({"op" "list"})", "expected `:` at line 1 column 7"},
      {R"({1: 2})", "key must be a string at line 1 column 2"},
      {R"("list")", "invalid type: string \"list\", expected struct Request at line 1 column 6"},
      {R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "recursion limit exceeded at line 1 column 133"},
  };
  // An integer outside the field's range is an invalid value, as 65536 is for a u16 and 4294967296
  // for a u32, whereas 80.0 is already the wrong type. In the nested row the object is level 1, so
  // the 128th bracket is level 129, at column 5 + 128 = 133.
  for (const auto& c : cases) {
    auto got = parse_request(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().message, c.error) << c.text;
  }
}

// JSON that is not an object is no request, the positional form included.
TEST(Request, WhatIsNotAnObjectIsNoRequest) {
  struct {
    const char* text;
    const char* error;
  } const cases[] = {
      {"[]", "invalid type: sequence, expected struct Request at line 1 column 1"},
      {" \n [5, true, \"list\"]", "invalid type: sequence, expected struct Request at line 2 column 2"},
      {"[{\"op\": \"list\"}]", "invalid type: sequence, expected struct Request at line 1 column 1"},
      {"5", "invalid type: integer `5`, expected struct Request at line 1 column 1"},
      {"null", "invalid type: null, expected struct Request at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct Request at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto got = parse_request(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().message, c.error) << c.text;
  }
}

TEST(Request, PositionalFormHoldsAtMostAllFields) {
  // One element for each of the 37 fields, each of the type its place demands. The single null
  // stands in the fifteenth place, for `pastCursor`.
  std::string all = R"([0,false,"op","","","","",0,0,0,false,"","","",null,"","","","","","","","",false,"",)"
                    R"(0,"",false,"","","","","",0,"","",""])";
  auto full = read<Request>(all);
  ASSERT_TRUE(full.ok()) << full.error().message;
  EXPECT_EQ(full->op, "op");
  // Swaps the closing bracket for one more element and a new bracket, making 38.
  std::string longer = all.substr(0, all.size() - 1) + ",1]";
  auto got = read<Request>(longer);
  ASSERT_FALSE(got.ok());
  // The last byte is the bracket, so size() - 1 is the column of the surplus 1. Too many elements
  // count as trailing characters, not as a wrong length.
  EXPECT_EQ(got.error().message,
            "trailing characters at line 1 column " + std::to_string(longer.size() - 1));
}

}  // namespace
}  // namespace corvanel::records
