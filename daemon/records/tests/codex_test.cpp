// Codex's model cache: entries that do not read are dropped one by one,
// while the file itself must be well-formed and hold its `models` list.
#include <gtest/gtest.h>

#include "daemon/records/codex.hpp"
#include "daemon/records/json.hpp"
#include "daemon/records/tests/support.hpp"

namespace corvanel::records {
namespace {

using testing::error_of;

// Runs small JSON texts through parse_model_cache and error_of, then compares either the surviving
// entries or the exact error text. Reducing a parsed cache to its slugs in file order lets one
// comparison show both which entries stayed and how they are ordered. The first test settles what
// costs a single entry, the second what costs the whole file.
std::vector<std::string> slugs(const Cache& cache) {
  std::vector<std::string> out;
  for (const auto& m : cache.models) out.push_back(m.slug);
  return out;
}

TEST(ModelCache, DropsEntriesThatDoNotRead) {
  // An entry stays if its known keys hold fitting types; `new_key` is skipped. Null for `enabled`
  // counts as absent, so c stays, while the string "true" drops b. The positional form needs its
  // exact length: g has nine elements and stays, h has eight and i has ten, so both go.
  auto cache = parse_model_cache(R"({"fetched_at":"2026-12-01","models":[
    null, "gpt", 5,
    {"slug":"a","display_name":"A","visibility":"list","supported_in_api":true,
     "supported_reasoning_levels":[5,"low",{"effort":"high"}],"show_in_picker":false,"new_key":[1]},
    {"slug":5},
    {"slug":""},
    {"slug":"b","enabled":"true"},
    {"slug":"c","enabled":null},
    {"slug":"d","slug":"e"},
    {"display_name":"no slug"},
    {"slug":"f","supported_reasoning_levels":{}},
    ["g",null,null,null,null,null,null,null,null],
    ["h",null,null,null,null,null,null,null],
    ["i",null,null,null,null,null,null,null,null,null],
    {"slug":"j","visibility":7},
    {"slug":"k","disabled":1}
  ]})");
  ASSERT_TRUE(cache.ok()) << cache.error().message;
  // An empty slug is still a string, so that entry stays as models[1] and c becomes models[2]; the
  // indexes used below depend on this.
  EXPECT_EQ(slugs(*cache), (std::vector<std::string>{"a", "", "c", "g"}));
  const CachedModel& a = cache->models[0];
  EXPECT_EQ(a.display_name, "A");
  EXPECT_EQ(a.supported_in_api, true);
  EXPECT_EQ(a.show_in_picker, false);
  EXPECT_EQ(a.enabled, std::nullopt);
  ASSERT_TRUE(a.supported_reasoning_levels.has_value());
  // The levels are not filtered the way entries are: the number, the word and the object are all
  // kept.
  EXPECT_EQ(a.supported_reasoning_levels->size(), 3u);
  EXPECT_EQ((*a.supported_reasoning_levels)[1], "low");
  EXPECT_EQ(cache->models[2].enabled, std::nullopt);
  EXPECT_EQ(cache->models[1].supported_reasoning_levels, std::nullopt);
}

TEST(ModelCache, FileLevelFailures) {
  EXPECT_TRUE(parse_model_cache(R"({"models":[]})")->models.empty());
  // Positional form of the cache: the outer array is the record and its first element the `models`
  // list.
  EXPECT_EQ(slugs(*parse_model_cache(R"([[{"slug":"p"}]])")), (std::vector<std::string>{"p"}));
  struct {
    const char* text;
    const char* error;
  } const cases[] = {
      {"{}", "missing field `models` at line 1 column 2"},
      {R"({"models":null})", "invalid type: null, expected a sequence at line 1 column 14"},
      {R"({"models":{}})", "invalid type: map, expected a sequence at line 1 column 10"},
      {R"({"models":[],"models":[]})", "duplicate field `models` at line 1 column 21"},
      // A fault of syntax fails the file even inside an entry that would be dropped.
      {R"({"models":[{"slug":"a"},{"slug":5,"x":[1,]}]})", "trailing comma at line 1 column 42"},
      {R"({"models":[{"slug":"a"},{"slug":"b" "c"}]})", "expected `,` or `}` at line 1 column 37"},
      {"{\"models\":[{\"slug\":\"\\x\"}]}", "invalid escape at line 1 column 22"},
      {R"({"models":[{"deep":)" "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
       "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
       "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}]}",
       "recursion limit exceeded at line 1 column 145"},
  };
  // In the deep row the object, the list and the entry take levels 1 to 3, so the 126th bracket,
  // at column 19 + 126 = 145, would open level 129.
  for (const auto& c : cases) EXPECT_EQ(error_of<Cache>(c.text), c.error) << c.text;
}

}  // namespace
}  // namespace corvanel::records
