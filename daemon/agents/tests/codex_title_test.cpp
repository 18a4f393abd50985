// Codex's pane title: the parse, the topic, and timelines of titles through
// one watch record (early spinners distrusted, spells ending done or idle).
#include "daemon/agents/codex/title.hpp"

#include <gtest/gtest.h>

namespace corvanel::daemon {
namespace {

const std::string kSpin = "\u280b ";  // a braille spinner frame and its space
const std::string kBang = "[ ! ] Action Required";
const std::string kDot = "[ . ] Action Required";

// The table fixes the edges of each mark. A spinner is one character from U+2800 to U+28FF with a
// space after it, so U+27FF or a frame glued to its word is plain. An action keeps a topic only if
// the title ends with the codex part: "| fix the parser" alone gives "". Bars inside the topic
// stay, as in "alpha | beta", while empty parts before it and spaces around it go.
TEST(CodexTitle, Parse) {
  using K = CodexTitle::Kind;
  struct Case {
    std::string title;
    CodexTitle want;
  };
  const std::vector<Case> cases = {
      {kSpin + "Working | codex", {K::working, ""}},
      {"\u28ff x", {K::working, ""}},
      {"\u2800 ", {K::working, ""}},
      {"\u280bWorking", {K::plain, ""}},
      {"\u280b", {K::plain, ""}},
      {"\u27ff x", {K::plain, ""}},
      {"", {K::plain, ""}},
      {"x", {K::plain, ""}},
      {"codex", {K::plain, ""}},
      {kBang + " | fix the parser | codex", {K::action, "fix the parser"}},
      {kBang + " | fix the parser", {K::action, ""}},
      {kBang + " | alpha | beta | codex", {K::action, "alpha | beta"}},
      {kDot, {K::action, ""}},
      {kBang + "||  |  spaced out  | codex", {K::action, "spaced out"}},
      {"[ ! ] Action Requir", {K::plain, ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_codex_action_title(c.title), c.want) << c.title;
}

// Unlike the parse, which leaves the topic of a spinner title empty, this reads the topic from
// working and plain titles as well, and takes off several marks in a row. The closing codex part
// is still required.
TEST(CodexTitle, Topic) {
  EXPECT_EQ(codex_title_topic(kSpin + "Refactoring the reader | codex"), "Refactoring the reader");
  EXPECT_EQ(codex_title_topic(kSpin + "Refactoring the reader"), "");
  EXPECT_EQ(codex_title_topic("  Plain topic | codex  "), "Plain topic");
  EXPECT_EQ(codex_title_topic(kBang + " | " + kDot + " | both marks | codex"), "both marks");
  EXPECT_EQ(codex_title_topic(kDot + " | dot only | codex"), "dot only");
  EXPECT_EQ(codex_title_topic(kBang + " | " + kSpin + "spin after mark | codex"), "spin after mark");
  EXPECT_EQ(codex_title_topic(""), "");
}

// One step of a timeline: the title at a time, and the state it gives
// (none: no status).
struct Step {
  std::uint64_t at;
  std::string title;
  std::optional<AgentState> want;
};

// The watch is taken by reference because each step depends on what the earlier ones left in it. A
// failed ASSERT returns from this helper alone, so the caller goes on with its next timeline.
void run_timeline(const std::vector<Step>& steps, CodexTitleWatch& watch, const std::string& name) {
  for (const Step& s : steps) {
    auto got = codex_title_status(watch, s.title, s.at);
    // Once both sides agree on having a value, a status in got means s.want holds one too, so
    // reading *s.want below is valid.
    ASSERT_EQ(got.has_value(), s.want.has_value()) << name << " at " << s.at;
    if (got) {
      EXPECT_EQ(got->state, *s.want) << name << " at " << s.at;
    }
  }
}

TEST(CodexTitle, Timelines) {
  const auto working = AgentState::working, idle = AgentState::idle, done = AgentState::done;
  struct Timeline {
    std::string name;
    std::vector<Step> steps;
  };
  // Times are milliseconds, and the pairs sit on either side of a limit. A spinner first seen at
  // 1000 gives nothing at 6999 (5999 ms) and working at 7000 (6000 ms). A spell from 10000 to
  // 14000 ends idle, one to 15001 ends done. In the last timeline the spell starts at 100 and ends
  // at 50: an unsigned 50 - 100 would wrap to a huge length and read as done, so idle shows that
  // the length stops at 0.
  const std::vector<Timeline> timelines = {
      {"an early spinner waits 6000 ms",
       {{1000, kSpin + "x", {}}, {4000, kSpin + "x", {}}, {6999, kSpin + "x", {}}, {7000, kSpin + "x", working}}},
      {"a spinner first met 3001 ms in is trusted at once", {{1000, "codex", {}}, {4001, kSpin + "x", working}}},
      {"a spinner met 3000 ms in is not", {{1000, "codex", {}}, {4000, kSpin + "x", {}}, {10000, kSpin + "x", working}}},
      {"3001 ms of plain title trusts the record",
       {{1000, "codex", {}}, {4001, "codex", {}}, {4002, kSpin + "x", working}}},
      {"3000 ms of plain title does not", {{1000, "codex", {}}, {4000, "codex", {}}, {4000, kSpin + "x", {}}}},
      {"a plain title after a distrusted spinner trusts without a status",
       {{1000, kSpin + "x", {}}, {1500, "codex", {}}, {1600, kSpin + "x", working}, {1700, "codex", idle}}},
      {"spell of 4000 ms ends idle",
       {{0, "codex", {}}, {5000, "codex", {}}, {10000, kSpin + "x", working}, {14000, "codex", idle}}},
      {"spell of 5001 ms ends done",
       {{0, "codex", {}}, {5000, "codex", {}}, {10000, kSpin + "x", working}, {15001, "codex", done}}},
      {"a plain title while not busy gives nothing", {{0, "codex", {}}, {5000, "codex", {}}, {9000, "other", {}}}},
      {"the clock going back saturates", {{5000, "codex", {}}, {9000, "codex", {}}, {100, kSpin + "x", working},
                                          {50, "codex", idle}}},
  };
  for (const Timeline& t : timelines) {
    // A new record for each timeline, since trust gained in one would let early spinners through
    // in the next.
    CodexTitleWatch watch;
    run_timeline(t.steps, watch, t.name);
  }
}

TEST(CodexTitle, ActionTrustsAtOnceAndKeepsTheSpell) {
  CodexTitleWatch watch;
  auto blocked = codex_title_status(watch, kBang + " | fix the parser | codex", 1000);
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->state, AgentState::blocked);
  EXPECT_EQ(blocked->kind, "permission");
  EXPECT_EQ(blocked->msg, "fix the parser");
  EXPECT_TRUE(blocked->options.empty());
  EXPECT_EQ(blocked->keys, (PromptKeys{"y", "\x1b"}));
  // The time passed in, 1000, is kept in the watch and not stamped on the status.
  EXPECT_EQ(blocked->updated_at, 0u);
  EXPECT_TRUE(watch.trusted);
  // Working after blocked is one spell: its start stays.
  auto spin = codex_title_status(watch, kSpin + "x", 3000);
  ASSERT_TRUE(spin);
  // Comparing the whole status shows that the prompt's kind, message and keys do not linger once
  // work goes on.
  TermStatus want;
  want.state = AgentState::working;
  EXPECT_EQ(*spin, want);
  EXPECT_EQ(watch.spell_start, 1000u);
  // 6001 - 1000 is 5001 ms, just enough for done. Had the spinner at 3000 begun a new spell, 3001
  // ms would give idle.
  auto end = codex_title_status(watch, "codex", 6001);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, AgentState::done);
  EXPECT_FALSE(watch.busy);
}

}  // namespace
}  // namespace corvanel::daemon
