// Context use and model from Claude Code transcript lines: the recorded
// transcript of tests/support/claude replayed the way the conversation
// reader calls these readers, and single lines for the edge cases.
#include "daemon/agents/claude/transcript.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "daemon/agents/agent_text.hpp"
#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;

// Replays transcript lines through the two readers, claude_transcript_special and
// claude_transcript_model, and checks the ClaudeTranscriptState they build up. The state carries
// over from line to line, so what a line does can depend on what came before: a context reading
// replaces the usage count, and a reset or a model change drops the reading. feed decides which
// reader sees a recorded line, while the edge-case tests call the readers directly with a seeded
// state, so that a value wrongly cleared or wrongly kept shows up.
const std::string kFixtures = FIXTURES_DIR;

// Only a JSON true counts: a missing key, null, 1 or the string "true" all give false. The line
// itself must be an object, or as_object throws.
bool truthy(const json::value& line, std::string_view key) {
  const json::value* found = line.as_object().if_contains(key);
  return found && found->is_bool() && found->get_bool();
}

// Feeds one line as the conversation reader does; the time is the line's
// index in seconds, and a line without "timestamp" has none.
void feed(const json::value& line, ClaudeTranscriptState& state, std::uint64_t time, int* usages = nullptr) {
  bool has_time = line.as_object().contains("timestamp");
  // Side-thread lines are not filtered out here, so the special reader has to ignore them itself.
  // A compact summary that has a timestamp can go through both readers.
  if (line.at("type") == "system" || truthy(line, "isCompactSummary")) {
    claude_transcript_special(line, state, has_time, time);
  }
  if (!truthy(line, "isSidechain") && !truthy(line, "isMeta") && has_time) {
    // The callback stands in for the usage reader. Its fixed figures let a test see whether a line
    // was counted as usage, and whether a later line cleared `used`.
    claude_transcript_model(line, state, time, [usages](const json::value&, ClaudeTranscriptState& s, std::uint64_t at) {
      if (usages) ++*usages;
      s.used = 1200;
      s.usage_at = at;
      s.session = "s-1";
    });
  }
}

json::value context_line(const std::string& output) {
  // The double braces around "command" matter: a single pair would make a JSON array of two
  // strings instead of an object.
  json::object line{{"type", "system"},
                    {"subtype", "local_command"},
                    {"isDisplayOnly", true},
                    {"commandRun", {{"command", "context"}}},
                    {"sessionId", "s-1"},
                    {"content", "<local-command-stdout>" + output + "</local-command-stdout>"}};
  return line;
}

// Line n is fed with time n * 1000, so each expected time names the line that set it. The steps
// depend on each other and must stay in order.
TEST(ClaudeTranscript, RecordedTranscriptStepByStep) {
  std::string text = testing::read_file(kFixtures + "/transcript-context.jsonl");
  std::vector<json::value> lines;
  for (std::string_view line : split_lines(text)) lines.push_back(json::parse(line));
  ASSERT_EQ(lines.size(), 8u);
  ClaudeTranscriptState state;
  int usages = 0;
  feed(lines[0], state, 0, &usages);
  EXPECT_EQ(state, ClaudeTranscriptState{});
  feed(lines[1], state, 1000, &usages);
  EXPECT_EQ(state.model, "claude-opus-4-1-20250805");
  EXPECT_EQ(state.model_at, 1000u);
  EXPECT_EQ(usages, 1);
  feed(lines[2], state, 2000, &usages);  // an API error names no model and adds no usage
  EXPECT_EQ(usages, 1);
  EXPECT_EQ(state.model_at, 1000u);
  feed(lines[3], state, 3000, &usages);  // the /context echo: no reading held yet
  EXPECT_EQ(state.used, 1200u);
  feed(lines[4], state, 4000, &usages);
  EXPECT_EQ(state.percent, 26u);
  EXPECT_EQ(state.context_display, "52.3k/200k");
  EXPECT_EQ(state.context_model, "Opus 4.1");
  EXPECT_EQ(state.context_at, 4000u);
  EXPECT_EQ(state.session, "s-1");
  // The reading from /context takes the place of the usage count, so the two are not held
  // together.
  EXPECT_EQ(state.used, std::nullopt);
  feed(lines[5], state, 5000, &usages);  // /model for this session only
  EXPECT_EQ(state.model, "opus");
  EXPECT_EQ(state.effort, "high");
  EXPECT_EQ(state.reset_at, 5000u);
  // The percentage was measured under the previous model, so the switch drops it and records the
  // time as a reset.
  EXPECT_EQ(state.percent, std::nullopt);
  feed(lines[6], state, 6000, &usages);  // a side thread changes nothing
  EXPECT_EQ(state.model, "opus");
  feed(lines[7], state, 7000, &usages);
  EXPECT_EQ(state.reset_at, 7000u);
  // Still 1: of the eight lines, only lines[1] reached the usage callback.
  EXPECT_EQ(usages, 1);
}

TEST(ClaudeTranscript, ContextReadings) {
  struct Case {
    std::string output;
    std::optional<std::uint64_t> percent;
    std::optional<std::string> display;
    std::optional<std::string> model;
  };
  // A reading needs the exact title, two valid sizes around a slash, a total above zero and at
  // most 100%. The model name is a separate matter: in the second case Opus 4.1 does not fit
  // claude-sonnet-4-5, so the name is left out but the 26% is kept. The third shows that text
  // before the sizes and spaces after the bracket are dropped. The case with 30 and 10 digits is a
  // well-formed figure of 41 characters, refused for its length alone.
  const Case cases[] = {
      {"Context usage\nOpus 4.1\nclaude-opus-4-1-20250805\n52.3k/200k tokens (26%)", 26, "52.3k/200k", "Opus 4.1"},
      {"Context usage\nOpus 4.1\nclaude-sonnet-4-5\n52.3k/200k tokens (26%)", 26, "52.3k/200k", std::nullopt},
      {"Context usage\nOpus 4.1\nclaude-opus-4-1\nx 1.2M/2m tokens (100%)  ", 100, "1.2M/2m", "Opus 4.1"},
      {"Context usage\nOpus 4.1\nclaude-opus-4-1\n52.3k/200k tokens (101%)", {}, {}, {}},
      {"Context usage\nOpus 4.1\nclaude-opus-4-1\n0/0 tokens (0%)", {}, {}, {}},
      {"Context usage\nOpus 4.1\nclaude-opus-4-1\n5./200k tokens (2%)", {}, {}, {}},
      {"Context usage\nOpus 4.1\nclaude-opus-4-1\n52.3k-200k tokens (2%)", {}, {}, {}},
      {"Context usage\nOpus 4.1\nclaude-opus-4-1\n" + std::string(30, '1') + "/" + std::string(10, '2') +
           " tokens (2%)",
       {}, {}, {}},
      {"Context Usage\nOpus 4.1\nclaude-opus-4-1\n52.3k/200k tokens (26%)", {}, {}, {}},
      {"Context usage\na\nb\nc\nd\ne\nf\n1k/2k tokens (50%)", {}, {}, {}},  // the seventh line is not looked at
      {"Context usage\na\nb\nc\nd\ne\n1k/2k tokens (50%)", 50, "1k/2k", std::nullopt},
  };
  for (const auto& c : cases) {
    ClaudeTranscriptState state;
    // Seeded so that a refused output can be told from an accepted one: refused leaves the 5,
    // accepted clears it.
    state.used = 5;
    claude_transcript_special(context_line(c.output), state, true, 9);
    EXPECT_EQ(state.percent, c.percent) << c.output;
    EXPECT_EQ(state.context_display, c.display) << c.output;
    EXPECT_EQ(state.context_model, c.model) << c.output;
    EXPECT_EQ(state.used, c.percent ? std::nullopt : std::optional<std::uint64_t>(5)) << c.output;
  }
  // No time, or not display-only: not read.
  ClaudeTranscriptState state;
  claude_transcript_special(context_line("Context usage\nOpus\n1k/2k tokens (50%)"), state, false, 9);
  EXPECT_EQ(state.percent, std::nullopt);
}

TEST(ClaudeTranscript, ResetsAndTheContextEcho) {
  ClaudeTranscriptState state;
  // One state runs through the first four steps, so each step seeds the field it expects to see
  // cleared.
  state.usage_at = 40;
  state.used = 3;
  claude_transcript_special(json::parse(R"({"type":"system","subtype":"compact_boundary"})"), state, false, 0);
  EXPECT_EQ(state.reset_at, 40u);  // no time: the usage's
  EXPECT_EQ(state.used, std::nullopt);

  state.percent = 5;
  claude_transcript_special(json::parse(R"({"isCompactSummary":true,"type":"user"})"), state, true, 77);
  EXPECT_EQ(state.reset_at, 77u);
  EXPECT_EQ(state.percent, std::nullopt);

  state.percent = 5;
  claude_transcript_special(
      json::parse(R"({"type":"system","subtype":"local_command","content":"  <command-name>/clear</command-name>"})"),
      state, false, 0);
  // The 77 from the step before is not kept: a /clear without a time leaves no reset time at all.
  EXPECT_EQ(state.reset_at, std::nullopt);
  EXPECT_EQ(state.percent, std::nullopt);

  // The echo of /context forgets an older reading before its output comes.
  state.percent = 7;
  state.context_at = 3;
  json::value echo = json::parse(
      R"({"type":"system","subtype":"local_command","content":"<command-name>/context</command-name> "})");
  claude_transcript_special(echo, state, true, 90);
  EXPECT_EQ(state.percent, std::nullopt);
  EXPECT_EQ(state.context_at, std::nullopt);

  ClaudeTranscriptState side;
  side.percent = 1;
  // The line has a type, a subtype and a time that would otherwise reset the state, so the
  // isSidechain flag alone holds it back.
  claude_transcript_special(json::parse(R"({"type":"system","subtype":"compact_boundary","isSidechain":true})"), side,
                            true, 1);
  EXPECT_EQ(side.percent, 1u);
}

TEST(ClaudeTranscript, ModelCommandOutput) {
  struct Case {
    std::string inner;
    bool taken;
    std::optional<std::string> effort;
  };
  // The whole sentence has to fit. An empty effort or one extra character at the end refuses the
  // line, rather than taking the model and ignoring the rest.
  const Case cases[] = {
      {"`opus` for this session only", true, std::nullopt},
      {"`opus` for this session only with `high` effort", true, "high"},
      {"`opus` for this session only with `` effort", false, {}},
      {"`opus` for this session only!", false, {}},
      {"`opus` for good", false, {}},
  };
  for (const auto& c : cases) {
    ClaudeTranscriptState state;
    state.percent = 4;
    json::object line{{"type", "user"},
                      {"rowSource", "local"},
                      {"message", {{"content", "<local-command-stdout>Set model to " + c.inner + "</local-command-stdout>"}}}};
    claude_transcript_model(line, state, 50);
    EXPECT_EQ(state.model.has_value(), c.taken) << c.inner;
    if (!c.taken) {
      // A refused line must not count as a reset either, so the reading stays.
      EXPECT_EQ(state.percent, 4u) << c.inner;
      continue;
    }
    EXPECT_EQ(state.model, "opus");
    EXPECT_EQ(state.effort, c.effort);
    EXPECT_EQ(state.reset_at, 50u);
    EXPECT_EQ(state.percent, std::nullopt);
  }
}

TEST(ClaudeTranscript, SmallPieces) {
  EXPECT_TRUE(is_size_figure("52.3k"));
  EXPECT_TRUE(is_size_figure("200"));
  // A dot needs digits on both sides, and at most one unit letter may follow.
  EXPECT_FALSE(is_size_figure("5."));
  EXPECT_FALSE(is_size_figure(".5"));
  EXPECT_FALSE(is_size_figure("5kk"));
  EXPECT_FALSE(is_size_figure(""));
  // The name is compared in the form of the id, in lower case with hyphens: Opus 4.1 becomes
  // opus-4-1, which is found in claude-opus-4-1-2025. Spaces around the id do not matter, and the
  // name is returned as it was given.
  EXPECT_EQ(claude_model_matches_line(std::string("Opus 4.1"), " claude-opus-4-1-2025 "), "Opus 4.1");
  EXPECT_EQ(claude_model_matches_line(std::string("Claude Opus 4.1"), "claude-opus-4-1"), "Claude Opus 4.1");
  // opus-4-1 is also the start of opus-4-10, so the match must end where a part of the id ends.
  EXPECT_EQ(claude_model_matches_line(std::string("Opus 4.1"), "claude-opus-4-10"), std::nullopt);
  EXPECT_EQ(claude_model_matches_line(std::nullopt, "claude-opus"), std::nullopt);
  std::vector<std::string_view> lines = {"a", "52k/1m tokens (5%)  ", "b tokens (c"};
  // The second argument limits how many lines are looked at. With 6 the second line is found and
  // its trailing spaces are cut; with 1 the search stops after "a".
  auto found = find_tokens_line(lines, 6);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, "52k/1m");
  EXPECT_EQ(found->second, "5%)");
  EXPECT_FALSE(find_tokens_line(lines, 1));
}

}  // namespace
}  // namespace corvanel::daemon
