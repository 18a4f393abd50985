// status.json: the worked example byte for byte, fields at their defaults
// left out, the agent state's two forms, and terminals in order of id.
#include <gtest/gtest.h>

#include <algorithm>

#include "daemon/records/json.hpp"
#include "daemon/records/status.hpp"
#include "daemon/records/tests/support.hpp"

namespace corvanel::records {
namespace {

using testing::error_of;
using testing::golden;

// Parses status.json texts into File and its nested records, then checks the fields, the exact
// error text or the exact bytes written back. Errors carry a line and column, so the input
// literals are position-sensitive: one more space before a fault shifts the expected column. The
// golden text must equal the compact form, so it cannot end in a newline. The last test reads no
// JSON and checks only how attention_rank orders the agent states.
TEST(Status, WorkedExampleRoundTrips) {
  std::string text = golden("status.json");
  auto file = read<File>(text);
  ASSERT_TRUE(file.ok()) << file.error().message;
  const Entry& entry = file->terms.at("7be03f51");
  EXPECT_EQ(entry.status->state, AgentState::blocked);
  EXPECT_EQ(entry.status->kind, "permission");
  EXPECT_EQ(entry.reporter, "claude");
  EXPECT_EQ(write_compact(*file), text);
}

TEST(Status, DefaultsAreLeftOut) {
  File file;
  // Indexing creates the entry, and the keys go in as b, a, c, d, so the output below also shows
  // that writing sorts by id and not by insertion.
  file.terms["b"].codex_busy = true;
  // Only the state is set, yet updatedAt is still written as 0: it is the one status field here
  // that appears at its default.
  file.terms["a"].status.emplace().state = AgentState::done;
  // The bare lookup is the whole step: it inserts an entry with nothing set, which must be written
  // as an empty object and not dropped.
  file.terms["c"];
  file.terms["d"].opencode = SavedChildren{{"s1"}, true, std::nullopt, "s0"};
  EXPECT_EQ(write_compact(file),
            R"({"v":1,"terms":{"a":{"status":{"state":"done","updatedAt":0}},"b":{"codexBusy":true},"c":{},)"
            R"("d":{"opencode":{"children":["s1"],"aborted":true,"session":"s0"}}}})");
  SavedStatus blocked{AgentState::blocked, "question", "pick", {"a", "b"}, std::array<std::string, 2>{"\r", "\x1b"}, 5};
  EXPECT_EQ(write_compact(blocked),
            R"({"state":"blocked","kind":"question","msg":"pick","options":["a","b"],"keys":["\r","\u001b"],"updatedAt":5})");
}

TEST(Status, KeysOfAnotherLengthAreCountedInTheError) {
  // The element count goes in the error, placed at the closing bracket;
  // an extra element must still be well-formed JSON.
  const std::string head = R"({"v":1,"terms":{"a":{"status":{"state":"done","keys":)";
  struct {
    const char* keys;
    const char* error;
  } const cases[] = {
      {R"([])", "invalid length 0, expected an array of length 2 at line 1 column 55"},
      {R"(["y"])", "invalid length 1, expected an array of length 2 at line 1 column 58"},
      {R"(["y","n","q"])", "invalid length 3, expected an array of length 2 at line 1 column 66"},
      {R"(["y","n",{"k":[1]},null])", "invalid length 4, expected an array of length 2 at line 1 column 77"},
      {R"(["y","n",])", "trailing comma at line 1 column 63"},
      {R"(["y","n",x])", "expected value at line 1 column 63"},
      {R"(["y","n"})", "expected `,` or `]` at line 1 column 62"},
      {R"(["y",1])", "invalid type: integer `1`, expected a string at line 1 column 59"},
  };
  // The four braces close the status, the entry, the terms map and the file. The head is 53
  // characters long, so an empty list closes at column 55, the first case's number.
  for (const auto& c : cases) EXPECT_EQ(error_of<File>(head + c.keys + "}}}}"), c.error) << c.keys;
  auto two = read<File>(head + R"([ "y" , "n" ])" + "}}}}");
  ASSERT_TRUE(two.ok()) << two.error().message;
  EXPECT_EQ(two->terms.at("a").status->keys, (std::array<std::string, 2>{"y", "n"}));
}

TEST(Status, ReadingRules) {
  // One text holds several lenient readings: a state in its map form, nulls for optional fields,
  // an unknown member with a nested value, and the id x given twice.
  auto file = read<File>(
      R"({"v":2,"terms":{"x":{"status":{"state":{"working":null},"kind":null,"keys":null}},"x":{"reporter":"r"},)"
      R"("y":{"opencode":{"failed":null,"session":"s"},"status":null,"other":[1]}}})");
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_EQ(file->v, 2u);  // whether the version is one to use is the reader's caller's matter
  // Replacement is whole, not merged: the second x has no status, so the one read from the first x
  // is gone.
  EXPECT_EQ(file->terms.at("x").status, std::nullopt);  // the later member replaced the earlier
  EXPECT_EQ(file->terms.at("x").reporter, "r");
  EXPECT_EQ(file->terms.at("y").opencode->session, "s");
  auto working = read<SavedStatus>(R"({"state":{"working":null}})");
  ASSERT_TRUE(working.ok());
  EXPECT_EQ(working->state, AgentState::working);
  EXPECT_EQ(working->updated_at, 0u);
  EXPECT_EQ(read<AgentState>(R"("error")").value(), AgentState::error);

  // A wrong scalar is placed at its last character, a missing field at the closing brace. A list
  // where the map belongs is reported at column 15, just before its bracket, because the bracket
  // has not been consumed.
  struct {
    const char* text;
    const char* error;
  } const cases[] = {
      {R"({"v":1,"terms":{"a":{"status":{"state":"Working"}}}})",
       "unknown variant `Working`, expected one of `idle`, `working`, `blocked`, `done`, `error` at line 1 column 48"},
      {R"({"v":4294967296,"terms":{}})", "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {R"({"v":1})", "missing field `terms` at line 1 column 7"},
      {R"({"v":1,"terms":[]})", "invalid type: sequence, expected a map at line 1 column 15"},
      {R"({"v":1,"terms":{"a":{"codexBusy":1}}})", "invalid type: integer `1`, expected a boolean at line 1 column 34"},
      {R"([1])", "invalid length 1, expected struct File with 2 elements at line 1 column 3"},
      {R"({"v":1,"terms":{"a":{"status":[]}}})", "invalid length 0, expected struct Saved with 6 elements at line 1 column 32"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<File>(c.text), c.error) << c.text;

  // Records also read as lists in field order: version and terms, then status and reporter, then
  // state. Trailing fields with defaults may be cut off, but an empty status list fails above
  // because state is required.
  auto positional = read<File>(R"([1,{"a":[["idle"],"claude"]}])");
  ASSERT_TRUE(positional.ok()) << positional.error().message;
  EXPECT_EQ(positional->terms.at("a").reporter, "claude");
}

TEST(Status, AttentionOrder) {
  std::vector<AgentState> states = {AgentState::idle, AgentState::done, AgentState::blocked, AgentState::working,
                                    AgentState::error};
  // A higher rank sorts first. Ties would keep the listed order, so working must rank strictly
  // above done to move ahead of it.
  std::stable_sort(states.begin(), states.end(),
                   [](AgentState a, AgentState b) { return attention_rank(a) > attention_rank(b); });
  EXPECT_EQ(states, (std::vector<AgentState>{AgentState::blocked, AgentState::error, AgentState::working,
                                             AgentState::done, AgentState::idle}));
}

}  // namespace
}  // namespace corvanel::records
