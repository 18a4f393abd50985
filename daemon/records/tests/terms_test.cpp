// state.json: the flattened terminal record, its errors placed at the end
// of the record, and the file written oldest first, byte for byte.
#include <gtest/gtest.h>

#include "daemon/records/json.hpp"
#include "daemon/records/terms.hpp"
#include "daemon/records/tests/support.hpp"

namespace corvanel::records {
namespace {

using testing::golden;

// Reads state.json texts into StoredTerm values and checks the fields, the error texts and the
// written file. Most inputs are one record built from this prefix, which stops right after the
// createdAt key so that a test can choose the value and append members. With the opening bracket
// and brace before it, that value starts at column 61, which fixes the columns in the error cases.
// A longer or shorter prefix would shift those built from it.
constexpr std::string_view kBase = R"("id":"a","name":"n","cwd":"c","agent":"shell","createdAt":)";

// Both arguments are raw JSON. Appended members must bring their own leading comma, as in one("5",
// ...) below.
std::string one(std::string_view created, std::string_view more = "") {
  return "[{" + std::string(kBase) + std::string(created) + std::string(more) + "}]";
}

TEST(State, WorkedExampleRoundTrips) {
  std::string text = golden("state.json");
  auto terms = read_state(text);
  ASSERT_TRUE(terms.ok()) << terms.error().message;
  ASSERT_EQ(terms->size(), 2u);
  EXPECT_EQ((*terms)[0].preset, std::nullopt);
  EXPECT_TRUE((*terms)[1].term.marked);
  EXPECT_EQ((*terms)[1].preset, (Preset{"opus", "high", "default"}));
  // Written from memory in any order, the file comes out oldest first.
  std::swap((*terms)[0], (*terms)[1]);
  // The swap puts the newer terminal first, so this equality holds only if write_state orders by
  // creation time itself.
  EXPECT_EQ(write_state(*terms), text);
}

TEST(State, MinimalRecordReadsDefaultsAndWritesFiveKeys) {
  // A null preset reads the same as an absent one, and the unknown member is skipped together with
  // its nested value.
  auto terms = read_state(one("5", R"(,"preset":null,"comment":{"x":[1]})"));
  ASSERT_TRUE(terms.ok()) << terms.error().message;
  const StoredTerm& t = (*terms)[0];
  EXPECT_EQ(t.term.created_at, 5u);
  EXPECT_EQ(t.term.agent_session, "");
  EXPECT_FALSE(t.term.marked);
  EXPECT_EQ(t.preset, std::nullopt);
  // Unset sessions, topic, mark and preset leave no key behind. The layout is two-space
  // indentation with no newline at the end.
  EXPECT_EQ(write_state(*terms),
            "[\n  {\n    \"id\": \"a\",\n    \"name\": \"n\",\n    \"cwd\": \"c\",\n"
            "    \"agent\": \"shell\",\n    \"createdAt\": 5\n  }\n]");
  EXPECT_EQ(write_state({}), "[]");
  EXPECT_TRUE(read_state("[]")->empty());
}

TEST(State, SessionsAndMarkWrittenInDeclaredOrder) {
  // Every optional field is set, so the output pins the position of each key, with the preset
  // after the terminal's own fields. The quotes in the topic check escaping.
  StoredTerm t{{"a", "n", "c", "codex", 9, "s1", "s0", "topic \"x\"", true}, Preset{"m", "e", "p"}};
  EXPECT_EQ(write_compact(t),
            R"({"id":"a","name":"n","cwd":"c","agent":"codex","createdAt":9,"agentSession":"s1",)"
            R"("lastSession":"s0","lastTopic":"topic \"x\"","marked":true,)"
            R"("preset":{"model":"m","effort":"e","permission":"p"}})");
  // write_compact gives a bare record, while read_state expects a list, hence the added brackets.
  auto back = read_state("[" + write_compact(t) + "]");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ((*back)[0], t);
}

TEST(State, EqualCreationTimesBothWritten) {
  StoredTerm a{{"a", "n", "c", "shell", 7, "", "", "", false}, std::nullopt};
  StoredTerm b{{"b", "n", "c", "shell", 7, "", "", "", false}, std::nullopt};
  // The creation time is not unique: storage keyed on it alone would lose one of these two
  // records.
  auto terms = read_state(write_state({a, b}));
  ASSERT_TRUE(terms.ok());
  EXPECT_EQ(terms->size(), 2u);
}

TEST(State, Errors) {
  // The Term's own errors are placed at the closing brace of its record (column 64 here).
  struct {
    // An owning string is needed because one() returns a temporary, which a plain pointer would
    // outlive.
    std::string text;
    const char* error;
  } const cases[] = {
      {one("1.0"), "invalid type: floating point `1.0`, expected u64 at line 1 column 64"},
      {one("\"123\""), "invalid type: string \"123\", expected u64 at line 1 column 66"},
      {one("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 63"},
      {one("1", R"(,"name":"m")"), "duplicate field `name` at line 1 column 73"},
      {one("1", R"(,"marked":"yes")"), "invalid type: string \"yes\", expected a boolean at line 1 column 77"},
      {one("1", R"(,"agentSession":null)"), "invalid type: null, expected a string at line 1 column 82"},
      {R"([{"name":"n","cwd":"c","createdAt":1}])", "missing field `id` at line 1 column 37"},
      {R"([{"id":"a","name":"n","cwd":"c"}])", "missing field `agent` at line 1 column 32"},
      // `preset` is read in place.
      {one("1", R"(,"preset":{"model":"m","effort":"e","permission":"p"},"preset":null)"),
       "duplicate field `preset` at line 1 column 123"},
      {one("1", R"(,"preset":{"model":"m","effort":"e"})"),
       "missing field `permission` at line 1 column 97"},
      {one("1", R"(,"preset":["m"])"), "invalid length 1, expected struct Preset with 3 elements at line 1 column 76"},
      // Every member is read in full, so a fault inside any of them is found where it stands.
      {one("1", R"(,"x":[1,])"), "trailing comma at line 1 column 70"},
      {R"({})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([["a","n","c","shell",1]])", "invalid type: sequence, expected struct StoredTerm at line 1 column 1"},
      {R"([5])", "invalid type: integer `5`, expected struct StoredTerm at line 1 column 2"},
  };
  // Preset faults differ from the Term's own: they are placed where they occur. A repeated name is
  // reported at the closing brace, column 73, but a repeated preset at the end of its second key,
  // column 123.
  for (const auto& c : cases) {
    auto got = read_state(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().message, c.error) << c.text;
  }
  // The list form is open to the preset, provided all three elements are there, but not to the
  // record around it, as a case above shows.
  auto preset = read_state(one("1", R"(,"preset":["m","e","p"])"));
  ASSERT_TRUE(preset.ok()) << preset.error().message;
  EXPECT_EQ((*preset)[0].preset, (Preset{"m", "e", "p"}));
}

}  // namespace
}  // namespace corvanel::records
