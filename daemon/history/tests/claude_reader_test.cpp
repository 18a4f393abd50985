/*
 * Feeds Claude transcript lines, written as JSON text, through claude_transcript_rows into a
 * conversation state and compares the rows and settings that come out. The state carries over from
 * line to line, because a tool result changes the row of an earlier call and a later timestamp
 * decides which usage figure stands. The tables therefore start each case with a new state, while
 * the tests about repeated results keep one and drain its changed rows between steps. The markup
 * helpers are called directly on short texts.
 */
#include "daemon/history/claude_reader.hpp"

#include <gtest/gtest.h>

#include "daemon/history/tests/reader_fixture.hpp"

namespace corvanel::history {
namespace {
using namespace testing;

TEST(ClaudeTranscript, FixtureGivesTheGoldenRows) {
  ConversationState state = new_conversation_state();
  // The whole file runs through one state, so a row that a later line changes is compared in its
  // final form.
  apply_lines(&claude_transcript_rows, fixture_text("claude.jsonl"), state);
  EXPECT_EQ(written(state.rows), lines_of(fixture_text("claude.rows.jsonl")));
  // The person's latest prompt started the turn.
  EXPECT_EQ(state.turn_started, 1741064820500u);
}

// Leaves the state as it stands after the last line, with the changed rows not yet collected, so a
// caller that wants later changes alone has to drain them first.
ConversationState read(std::initializer_list<std::string_view> lines) {
  ConversationState state = new_conversation_state();
  for (auto line : lines) apply_line(&claude_transcript_rows, line, state);
  return state;
}

TEST(ClaudeTranscript, EdgeCases) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::vector<std::string> rows;
  };
  // With "$ " in front the title would be 402 characters. The expected one keeps 300 of them, "$ "
  // and 298 c, then adds the ellipsis and sets cut.
  const std::string long_command(400, 'c');
  // Row ids depend on the form of the content. A plain string gives one row under the line's uuid,
  // as "a"; a text block adds its index, as "a:0"; a tool call uses its own id, so that a result
  // can find it. The "synthetic words" cases show that the sentence is kept when it comes as a
  // plain string, and also in a block when the model is not "<synthetic>".
  const Case cases[] = {
      {"whole text interruption is a user row",
       {R"({"type":"user","uuid":"u","message":{"content":"[Request interrupted by user]"}})"},
       {R"({"id":"u","kind":"user","text":"[Request interrupted by user]"})"}},
      {"slash command without arguments gives nothing",
       {R"({"type":"user","uuid":"u","message":{"content":"<command-name>/clear</command-name><command-args></command-args>"}})"},
       {}},
      {"synthetic words as plain text stay",
       {R"({"type":"assistant","uuid":"a","message":{"model":"<synthetic>","content":"No response requested."}})"},
       {R"({"id":"a","kind":"agent","text":"No response requested."})"}},
      {"synthetic words under another model stay",
       {R"({"type":"assistant","uuid":"a","message":{"model":"m","content":[{"type":"text","text":"No response requested."}]}})"},
       {R"({"id":"a:0","kind":"agent","text":"No response requested."})"}},
      {"tool named by its detail, or alone",
       {R"({"type":"assistant","uuid":"a","message":{"content":[{"type":"tool_use","id":"r","name":"Read","input":{"file_path":"/x/y.txt"}},{"type":"tool_use","id":"w","name":"WebSearch","input":{}}]}})"},
       {R"({"id":"r","kind":"tool","text":"","title":"Read /x/y.txt","state":"running"})",
        R"({"id":"w","kind":"tool","text":"","title":"WebSearch","state":"running"})"}},
      {"long bash command cut at the title limit",
       {R"({"type":"assistant","uuid":"a","message":{"content":[{"type":"tool_use","id":"b","name":"Bash","input":{"command":")" + long_command + R"("}}]}})"},
       {R"({"id":"b","kind":"tool","text":"","title":"$ )" + std::string(298, 'c') + R"(…","state":"running","cut":true})"}},
      {"result for no call changes nothing",
       {R"({"type":"user","uuid":"u","message":{"content":[{"type":"tool_result","tool_use_id":"nope","content":"x"}]}})"},
       {}},
      {"sidechain compaction gives nothing",
       {R"({"type":"user","uuid":"u","isSidechain":true,"isCompactSummary":true,"message":{"content":"s"}})"},
       {}},
      {"system reminder leaves running tools running",
       {R"({"type":"assistant","uuid":"a","message":{"content":[{"type":"tool_use","id":"b","name":"Bash","input":{"command":"make"}}]}})",
        R"({"type":"user","uuid":"u","message":{"content":[{"type":"text","text":"  <system-reminder>r</system-reminder>"}]}})"},
       {R"({"id":"b","kind":"tool","text":"","title":"$ make","state":"running"})"}},
      {"a person's text settles running tools",
       {R"({"type":"assistant","uuid":"a","message":{"content":[{"type":"tool_use","id":"b","name":"Bash","input":{"command":"make"}}]}})",
        R"({"type":"user","uuid":"u","message":{"content":"stop that"}})"},
       {R"({"id":"b","kind":"tool","text":"","title":"$ make","state":"failed"})",
        R"({"id":"u","kind":"user","text":"stop that"})"}},
      {"queued prompt of another origin gives nothing",
       {R"({"type":"attachment","uuid":"q","attachment":{"type":"queued_command","commandMode":"prompt","prompt":"x","origin":{"kind":"agent"}}})"},
       {}},
      {"not an object gives nothing", {R"([1,2])", R"("text")"}, {}},
  };
  for (const auto& c : cases) {
    // A state shared between cases would keep rows from earlier ones, and ids such as "a", "b" and
    // "u" come back in several cases.
    ConversationState state = new_conversation_state();
    for (const auto& line : c.lines) apply_line(&claude_transcript_rows, line, state);
    EXPECT_EQ(written(state.rows), c.rows) << c.name;
  }
}

// A result is compared with what its row already holds. Sending "x" a second time marks nothing as
// changed, while "y" with is_error replaces the text and turns the state to failed.
TEST(ClaudeTranscript, ToolResultsChangeTheirRowOnlyWhenDifferent) {
  ConversationState state = read({R"({"type":"assistant","uuid":"a","message":{"content":[{"type":"tool_use","id":"b","name":"Bash","input":{"command":"ls"}}]}})",
                                  R"({"type":"user","uuid":"u","message":{"content":[{"type":"tool_result","tool_use_id":"b","content":"x"}]}})"});
  // Called for its effect: it empties the list of changes, so the next call reports just what the
  // repeated result did.
  collect_changed_rows(state);
  apply_line(&claude_transcript_rows,
             R"({"type":"user","uuid":"u","message":{"content":[{"type":"tool_result","tool_use_id":"b","content":"x"}]}})",
             state);
  EXPECT_TRUE(collect_changed_rows(state).empty());
  apply_line(&claude_transcript_rows,
             R"({"type":"user","uuid":"u","message":{"content":[{"type":"tool_result","tool_use_id":"b","content":"y","is_error":true}]}})",
             state);
  auto rows = collect_changed_rows(state);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, "failed");
  EXPECT_EQ(rows[0].text, "y");
}

TEST(ClaudeTranscript, MarkupHelpers) {
  // Blanks before the tag are allowed, and no closing tag is needed.
  EXPECT_TRUE(is_command_wrapper("  <local-command-stdout>x"));
  EXPECT_TRUE(is_command_wrapper("<bash-input>ls"));
  // A tag further on in the text does not count, so a person who mentions one in a sentence still
  // gets a user row.
  EXPECT_FALSE(is_command_wrapper("hello <command-name>"));
  // The text between the tags comes back trimmed. Without the closing tag there is no value at
  // all, rather than the rest of the text.
  EXPECT_EQ(tag_text("<a> x </a>", "a"), "x");
  EXPECT_EQ(tag_text("<a> x", "a"), std::nullopt);
  EXPECT_EQ(slash_command_text(" <command-name>/m</command-name><command-args>o</command-args>"), "/m o");
  // Leading blanks are accepted, but any other text before the command name means that this is not
  // a slash command.
  EXPECT_EQ(slash_command_text("x<command-name>/m</command-name><command-args>o</command-args>"), std::nullopt);
}

}  // namespace

// Builds an assistant line whose seconds are `at`, which also ends the uuid, so "10" gives uuid
// "a10" at 05:06:10. `at` needs two digits to form a valid time. `usage` goes inside message,
// while `extra` follows the brace that closes message and so adds fields to the line itself; it
// has to begin with a comma.
std::string assistant(const std::string& at, const std::string& usage, const std::string& extra = "") {
  return R"({"type":"assistant","uuid":"a)" + at + R"(","sessionId":"s-1","timestamp":"2025-03-04T05:06:)" + at +
         R"(Z","message":{"model":"claude-opus-4-1","content":"hi","usage":)" + usage + "}" + extra + "}";
}

// The figure is the sum of the input tokens and both cache counts, here 100 + 20 + 3 = 123. It
// follows the time in the lines and not their order, and a figure that can't be trusted gives no
// value instead of a partial sum.
TEST(ClaudeTranscript, AssistantLinesKeepTheContextFigureAndModel) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::optional<std::uint64_t> used;
  };
  // The compaction stands at second 20. An assistant line at 20 does not bring the figure back and
  // one at 21 does, so a line has to be strictly later to count.
  const std::string compact =
      R"({"type":"system","subtype":"compact_boundary","uuid":"c","timestamp":"2025-03-04T05:06:20Z"})";
  // Two limits apply to the sum. 18446744073709551615 + 1 does not fit in 64 unsigned bits, and
  // 9007199254740992 is one above 2^53-1, the last point up to which a double holds every whole
  // number exactly.
  const std::vector<Case> cases{
      {"input and both caches add up",
       {assistant("10", R"({"input_tokens":100,"cache_creation_input_tokens":20,"cache_read_input_tokens":3})")}, 123},
      {"a newer line replaces the figure",
       {assistant("10", R"({"input_tokens":100})"), assistant("11", R"({"input_tokens":250})")}, 250},
      {"an older line does not", {assistant("11", R"({"input_tokens":250})"), assistant("10", R"({"input_tokens":100})")},
       250},
      {"a compaction clears it", {assistant("10", R"({"input_tokens":100})"), compact}, std::nullopt},
      {"a line of the compaction's time stays cleared",
       {assistant("10", R"({"input_tokens":100})"), compact, assistant("20", R"({"input_tokens":5})")}, std::nullopt},
      {"after the compaction it counts again", {compact, assistant("21", R"({"input_tokens":5})")}, 5},
      {"a cache figure of another type gives up", {assistant("10", R"({"input_tokens":1,"cache_read_input_tokens":"2"})")},
       std::nullopt},
      {"a sum that overflows gives up",
       {assistant("10", R"({"input_tokens":18446744073709551615,"cache_read_input_tokens":1})")}, std::nullopt},
      {"zero tokens give up", {assistant("10", R"({"input_tokens":0})")}, std::nullopt},
      {"above 2^53-1 gives up", {assistant("10", R"({"input_tokens":9007199254740992})")}, std::nullopt},
      {"an API error line gives up", {assistant("10", R"({"input_tokens":100})", R"(,"isApiErrorMessage":true)")},
       std::nullopt},
      {"a session id that is no simple id gives up",
       {R"({"type":"assistant","uuid":"a","sessionId":"../s","timestamp":"2025-03-04T05:06:10Z","message":{"model":"m","content":"hi","usage":{"input_tokens":9}}})"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    ConversationState state = new_conversation_state();
    for (const auto& line : c.lines) apply_line(&claude_transcript_rows, line, state);
    EXPECT_EQ(state.settings.claude.used, c.used) << c.name;
  }
  ConversationState state = new_conversation_state();
  apply_line(&claude_transcript_rows, assistant("10", R"({"input_tokens":100})"), state);
  EXPECT_EQ(state.settings.claude.model, "claude-opus-4-1");
  EXPECT_EQ(state.settings.claude.session, "s-1");
  // 2025-03-04T05:06:10Z in milliseconds: the time of the line that gave the figure, not the time
  // of reading.
  EXPECT_EQ(state.settings.claude.usage_at, 1741064770000u);
}

}  // namespace corvanel::history
