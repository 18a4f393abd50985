/*
 * Feeds Codex rollout lines through codex_rollout_rows and checks the rows, the commands still
 * running and the model settings kept in the state. A command starts in pending under its call id,
 * moves to a "running:" key once its output names a session or cell, and leaves when a later
 * output shows that it ended. Calls that refer to such a session are kept in followups until their
 * own output comes. Line order matters here, so the longer tests apply their lines one at a time
 * to a single state.
 */
#include "daemon/history/codex_reader.hpp"

#include <gtest/gtest.h>

#include "daemon/history/tests/reader_fixture.hpp"

namespace corvanel::history {
namespace {
using namespace testing;

TEST(CodexRollout, FixtureGivesTheGoldenRows) {
  ConversationState state = new_conversation_state();
  apply_lines(&codex_rollout_rows, fixture_text("codex.jsonl"), state);
  EXPECT_EQ(written(state.rows), lines_of(fixture_text("codex.rows.jsonl")));
  EXPECT_EQ(state.turn_started, 1741064767000u);
}

// Joins key and title into one text, so a comparison covers both as well as the order and number
// of pending commands.
std::vector<std::string> pending_of(const ConversationState& state) {
  std::vector<std::string> out;
  for (const auto& p : state.pending) out.push_back(p.key + "=" + p.title);
  return out;
}

TEST(CodexRollout, RunningCommandsFollowTheirSessions) {
  ConversationState state = new_conversation_state();
  auto apply = [&](std::string_view line) { apply_line(&codex_rollout_rows, line, state); };
  // The arguments are JSON text inside the JSON line. When cmd is a list its last element is taken
  // as the command, so ["bash","npm test"] gives "$ npm test".
  apply(R"({"type":"response_item","payload":{"type":"function_call","call_id":"c1","arguments":"{\"cmd\":[\"bash\",\"npm test\"]}"}})");
  EXPECT_EQ(pending_of(state), std::vector<std::string>{"c1=$ npm test"});
  apply(R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":"Process running with session ID 7\n"}})");
  // The entry changes its key from the call id c1 to running:7 and keeps its title. Later calls
  // know the session number and not c1.
  EXPECT_EQ(pending_of(state), std::vector<std::string>{"running:7=$ npm test"});
  apply(R"({"type":"response_item","payload":{"type":"function_call","call_id":"c2","arguments":"{\"session_id\":7,\"chars\":\"\"}"}})");
  // A call that names a session is no new command. It is remembered as a follow-up, so that the
  // output for c2 can be led back to running:7.
  ASSERT_EQ(state.followups.size(), 1u);
  EXPECT_EQ(state.followups[0].ref, "running:7");
  // A wait that still sees it running changes nothing.
  apply(R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c2","output":"Process running with session ID 7"}})");
  EXPECT_EQ(pending_of(state), std::vector<std::string>{"running:7=$ npm test"});
  apply(R"({"type":"response_item","payload":{"type":"function_call","call_id":"c3","arguments":"{\"session_id\":7}"}})");
  // This output has no running phrase, so the session has ended. The path goes from c3 through its
  // follow-up to running:7, and both entries are removed.
  apply(R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c3","output":"done, exit 0"}})");
  EXPECT_TRUE(state.pending.empty());
  EXPECT_TRUE(state.followups.empty());
  // An output for a call never seen changes nothing.
  apply(R"({"type":"response_item","payload":{"type":"function_call","call_id":"c4","input":"cmd: \"make \\\"all\\\"\""}})");
  apply(R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"zz","output":"x"}})");
  EXPECT_EQ(pending_of(state), std::vector<std::string>{"c4=$ make \"all\""});
  // A new turn forgets commands whose output never came.
  apply(R"({"type":"event_msg","payload":{"type":"task_started","started_at":-5}})");
  // The negative start time does not stop the turn from starting: pending is cleared all the same,
  // and the time becomes 0.
  EXPECT_TRUE(state.pending.empty());
  EXPECT_EQ(state.turn_started, 0u);
  // Seconds whose milliseconds would not fit are no time.
  apply(R"({"type":"event_msg","payload":{"type":"task_started","started_at":18446744073709551}})");
  // 18446744073709551 * 1000 is 615 below the largest unsigned 64-bit value. One second more would
  // pass it, so the next line leaves the earlier time in place.
  EXPECT_EQ(state.turn_started, 18446744073709551000u);
  apply(R"({"type":"event_msg","payload":{"type":"task_started","started_at":18446744073709552}})");
  EXPECT_EQ(state.turn_started, 18446744073709551000u);
}

TEST(CodexRollout, TitlesAndReferences) {
  auto title = [](std::string_view payload) { return command_title(boost::json::parse(payload)); };
  EXPECT_EQ(title(R"({"arguments":"{\"command\":\"ls\\n-la\"}"})"), "$ ls -la");
  // An empty cmd falls through to command, where again the last element of the list is used.
  EXPECT_EQ(title(R"({"arguments":"{\"cmd\":\"\",\"command\":[\"git\",\"status\"]}"})"), "$ status");
  // Arguments that do not parse fall back to the input text. The quoted value is unescaped first,
  // and the line break this yields becomes a blank.
  EXPECT_EQ(title(R"({"arguments":"not json","input":"cmd: 'a\\nb'"})"), "$ a b");
  EXPECT_EQ(title(R"({"input":"cmd: unquoted"})"), "");
  EXPECT_EQ(title(R"({"input":"cmd: \"unterminated"})"), "");
  EXPECT_EQ(title(R"({"arguments":"{\"cmd\":\"   \"}"})"), "");
  EXPECT_EQ(call_session_ref(boost::json::parse(R"({"arguments":"{\"cell_id\":\"c9\",\"session_id\":3}"})")), "running:c9");
  // cell_id comes before session_id, but a null cell_id counts as absent.
  EXPECT_EQ(call_session_ref(boost::json::parse(R"({"arguments":"{\"cell_id\":null,\"session_id\":3}"})")), "running:3");
  EXPECT_EQ(call_session_ref(boost::json::parse(R"({"arguments":"{}"})")), std::nullopt);
  EXPECT_EQ(running_ref_of_output("Script running with cell ID ab12 now"), "running:ab12");
  // The phrase is looked for near the start of the output. After 400 other characters it is taken
  // for ordinary output of the command.
  EXPECT_EQ(running_ref_of_output(std::string(400, 'x') + "Process running with session ID 1"), std::nullopt);
  EXPECT_EQ(running_ref_of_output("Process running with session ID "), std::nullopt);
}

// Items are matched by id: the same content again marks no change, and new content replaces the
// row in place.
TEST(CodexRollout, SameItemTwiceIsOneRowReplacedOnlyWhenDifferent) {
  ConversationState state = new_conversation_state();
  const std::string first = R"({"type":"event_msg","payload":{"type":"item_completed","item":{"id":"m","type":"AgentMessage","content":[{"text":"a"}]}}})";
  apply_line(&codex_rollout_rows, first, state);
  collect_changed_rows(state);
  apply_line(&codex_rollout_rows, first, state);
  EXPECT_TRUE(collect_changed_rows(state).empty());
  apply_line(&codex_rollout_rows,
             R"({"type":"event_msg","payload":{"type":"item_completed","item":{"id":"m","type":"AgentMessage","content":[{"text":"b"}]}}})",
             state);
  EXPECT_EQ(collect_changed_rows(state).size(), 1u);
  EXPECT_EQ(state.rows.size(), 1u);
}

}  // namespace

TEST(CodexRollout, TokenCountsAndTurnContextsFillTheSettings) {
  ConversationState state = new_conversation_state();
  apply_line(&codex_rollout_rows,
             R"({"timestamp":"2025-03-04T05:06:07Z","type":"turn_context","payload":{"model":"gpt-5","effort":"high"}})",
             state);
  apply_line(&codex_rollout_rows,
             R"({"timestamp":"2025-03-04T05:06:09Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"total_tokens":50000},"model_context_window":200000}}})",
             state);
  const auto& settings = state.settings.codex;
  EXPECT_EQ(settings.model, "gpt-5");
  EXPECT_EQ(settings.effort, "high");
  EXPECT_EQ(settings.context_used, 50000u);
  // 50000 of a window of 200000 tokens is 25 percent.
  EXPECT_EQ(settings.context_percent, 25u);
  // The time is that of the token count at 05:06:09, the later of the two lines.
  EXPECT_EQ(settings.observed_at, 1741064769000u);
  // A line without a time changes nothing.
  apply_line(&codex_rollout_rows, R"({"type":"turn_context","payload":{"model":"gpt-6"}})", state);
  EXPECT_EQ(state.settings.codex.model, "gpt-5");
}

}  // namespace corvanel::history
