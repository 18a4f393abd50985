// Context use from Claude Code's reduced status line and hooks, and the
// agent record that follows one conversation at a time.
#include "daemon/agents/claude/context.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace corvanel::daemon {
namespace {

namespace json = boost::json;

TEST(ParseClaudeContext, Table) {
  struct Case {
    std::string record;
    bool use;
    std::optional<std::uint64_t> percent;
    std::optional<std::uint64_t> limit;
  };
  // The limit is kept only if the percentage fits used/limit, cut off or rounded: 2 of 3 is 66.67,
  // so 66 and 67 fit and 65 does not. A percentage that does not fit stays without its limit; one
  // above 100 goes as well. `used` must be a whole number from 1 to 9007199254740991, the largest
  // integer a double holds without a gap below it. A session id with a dot or with 101 characters
  // refuses the whole record.
  const Case cases[] = {
      {R"({"session_id":"s-1","used":50000,"limit":200000,"percent":25})", true, 25, 200000},
      {R"({"session_id":"s-1","used":50000,"limit":200000,"percent":26})", true, 26, std::nullopt},
      {R"({"session_id":"s","used":1,"limit":3,"percent":33})", true, 33, 3},
      {R"({"session_id":"s","used":1,"limit":3,"percent":34})", true, 34, std::nullopt},
      {R"({"session_id":"s","used":2,"limit":3,"percent":67})", true, 67, 3},
      {R"({"session_id":"s","used":2,"limit":3,"percent":66})", true, 66, 3},
      {R"({"session_id":"s","used":2,"limit":3,"percent":65})", true, 65, std::nullopt},
      {R"({"session_id":"s","used":5,"limit":200,"percent":101})", true, std::nullopt, std::nullopt},
      {R"({"session_id":"s","used":500,"limit":200,"percent":100})", true, 100, std::nullopt},
      {R"({"session_id":"s","used":5,"limit":null,"percent":null})", true, std::nullopt, std::nullopt},
      {R"({"session_id":"s","used":0})", false, {}, {}},
      {R"({"session_id":"s","used":9007199254740992})", false, {}, {}},
      {R"({"session_id":"s","used":9007199254740991})", true, std::nullopt, std::nullopt},
      {R"({"session_id":"s","used":1.5})", false, {}, {}},
      {R"({"session_id":"s","used":"12"})", false, {}, {}},
      {R"({"session_id":"a.b","used":12})", false, {}, {}},
      {"{\"session_id\":\"" + std::string(101, 'a') + "\",\"used\":12}", false, {}, {}},
      {R"({"used":12})", false, {}, {}},
  };
  for (const auto& c : cases) {
    auto use = parse_claude_context(json::parse(c.record), 77);
    ASSERT_EQ(use.has_value(), c.use) << c.record;
    if (!use) continue;
    EXPECT_EQ(use->percent, c.percent) << c.record;
    EXPECT_EQ(use->limit, c.limit) << c.record;
    EXPECT_EQ(use->at, 77u);
    EXPECT_EQ(use->updated_at, 77u);
  }
  auto labelled = parse_claude_context(
      json::parse(R"({"session_id":"s","used":3,"display":" Opus 4.1 ","level":"high\u2026"})"), 1);
  // The label is trimmed. A level that ends in an ellipsis is dropped alone and does not refuse
  // the record.
  EXPECT_EQ(labelled->display, "Opus 4.1");
  EXPECT_EQ(labelled->level, std::nullopt);
}

TEST(ClaudeContextFromHook, OnlyResumedOrForked) {
  auto resumed = claude_context_from_hook(
      json::parse(R"({"source":"resume","session_id":"s","context_tokens":12345})"), 9);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->used, 12345u);
  // The payload carries a token count but no window size, so there is nothing to work out a
  // percentage from.
  EXPECT_EQ(resumed->percent, std::nullopt);
  EXPECT_TRUE(claude_context_from_hook(json::parse(R"({"source":"fork","session_id":"s","context_tokens":1})"), 9));
  // A token count alone is not enough: a fresh start gives no use even when it names one.
  EXPECT_FALSE(claude_context_from_hook(json::parse(R"({"source":"startup","session_id":"s","context_tokens":1})"), 9));
  EXPECT_FALSE(claude_context_from_hook(json::parse(R"({"source":"resume","session_id":"s"})"), 9));
}

TEST(ClaudeHookObservation, FactsOfAPayload) {
  auto start = claude_hook_observation(json::parse(R"({"hook_event_name":"SessionStart","session_id":"s"})"));
  ASSERT_TRUE(start);
  // Starting a conversation is worth an observation even without facts; the PreToolUse below,
  // which has neither, gives none.
  EXPECT_TRUE(start->starts_conversation);
  EXPECT_FALSE(start->facts.has_facts());
  EXPECT_FALSE(claude_hook_observation(json::parse(R"({"hook_event_name":"PreToolUse","session_id":"s"})")));
  EXPECT_FALSE(claude_hook_observation(json::parse(R"({"hook_event_name":"Stop","model":"<synthetic>"})")));
  auto facts = claude_hook_observation(json::parse(
      R"({"hook_event_name":"Stop","session_id":"s","model":"opus","effort":{"level":"high"},"permission_mode":"plan"})"));
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->facts.model, "opus");
  // The effort comes from the nested effort.level, the other facts from members at the top.
  EXPECT_EQ(facts->facts.effort, "high");
  EXPECT_EQ(facts->facts.permission, "plan");
  EXPECT_EQ(facts->session, "s");
  EXPECT_FALSE(claude_hook_observation(json::value(1)));
}

// Feeds one payload in twice, as the raw value and as the observation made from it, so that the
// two agree. `now` stands in for the clock, which lets the tests check exact times.
void apply(TermAgentRecord& record, ReportingAgent agent, const std::string& event, std::uint64_t now) {
  json::value value = json::parse(event);
  claude_context_event(record, agent, value, claude_hook_observation(value), now);
}

TEST(ClaudeContextEvent, FollowsOneConversation) {
  TermAgentRecord record;
  // A status-line use stored before the first hook of its conversation stays.
  record.context = parse_claude_context(json::parse(R"({"session_id":"s1","used":10})"), 50);
  apply(record, ReportingAgent::claude, R"({"hook_event_name":"SessionStart","session_id":"s1","source":"startup"})", 100);
  EXPECT_EQ(record.agent, ReportingAgent::claude);
  EXPECT_EQ(record.session, "s1");
  ASSERT_TRUE(record.context);
  // The conversation is dated from the stored use at 50 and not from the hook at 100; otherwise
  // the use would be older than the conversation it belongs to.
  EXPECT_EQ(record.started_at, 50u);
  EXPECT_FALSE(record.compacted);

  apply(record, ReportingAgent::claude, R"({"hook_event_name":"PreToolUse","session_id":"s1","model":"opus"})", 120);
  EXPECT_EQ(record.snapshot.model, "opus");
  // The fact and the snapshot both take the time of the event that brought them.
  EXPECT_EQ(record.model_at, 120u);
  EXPECT_EQ(record.snapshot.observed_at, 120u);
  // No facts, same conversation: nothing changes.
  TermAgentRecord before = record;
  apply(record, ReportingAgent::claude, R"({"hook_event_name":"PreToolUse","session_id":"s1"})", 130);
  // Comparing whole records shows that the time 130 is not noted anywhere either.
  EXPECT_EQ(record, before);

  // A compaction starts again and drops the use.
  apply(record, ReportingAgent::claude, R"({"hook_event_name":"SessionStart","session_id":"s1","source":"compact"})", 140);
  EXPECT_FALSE(record.context);
  // The session id is still "s1", so the source alone causes this reset. The model goes with the
  // use, and with no earlier use left the start is the time of the event, 140.
  EXPECT_TRUE(record.compacted);
  EXPECT_EQ(record.snapshot.model, std::nullopt);
  EXPECT_EQ(record.started_at, 140u);

  // Another conversation named by a non-starting event resets it too.
  apply(record, ReportingAgent::claude, R"({"hook_event_name":"Stop","session_id":"s2","permission_mode":"plan"})", 150);
  EXPECT_EQ(record.session, "s2");
  EXPECT_EQ(record.snapshot.permission, "plan");
  // The start of s2 was not seen, so its time stays 0 instead of taking that of the Stop event.
  EXPECT_EQ(record.started_at, 0u);
}

TEST(ClaudeContextEvent, ResumedConversationGetsItsFirstUse) {
  TermAgentRecord record;
  apply(record, ReportingAgent::claude,
        R"({"hook_event_name":"SessionStart","session_id":"s","source":"resume","context_tokens":12345})", 10);
  // Nothing was stored before, so this use can only come from the context_tokens of the hook.
  ASSERT_TRUE(record.context);
  EXPECT_EQ(record.context->used, 12345u);
}

TEST(ClaudeContextEvent, AnotherAgentResetsAndKeepsNoUse) {
  TermAgentRecord record;
  record.context = parse_claude_context(json::parse(R"({"session_id":"s","used":10})"), 5);
  apply(record, ReportingAgent::claude, R"({"hook_event_name":"SessionStart","session_id":"s"})", 10);
  ASSERT_TRUE(record.context);
  // The session id is the same as before, so the different agent is the only cause of the reset.
  AgentObservation hint{.facts = {}, .session = "s", .starts_conversation = false};
  hint.facts.model = "gpt";
  claude_context_event(record, ReportingAgent::opencode, json::object{}, hint, 20);
  EXPECT_EQ(record.agent, ReportingAgent::opencode);
  EXPECT_FALSE(record.context);
  EXPECT_EQ(record.snapshot.model, "gpt");
  // No observation, or one without a conversation: nothing.
  TermAgentRecord kept = record;
  claude_context_event(record, ReportingAgent::claude, json::object{}, std::nullopt, 30);
  // The model fact stays in the hint, so what makes this call do nothing is the missing
  // conversation alone.
  hint.session.clear();
  claude_context_event(record, ReportingAgent::claude, json::object{}, hint, 30);
  EXPECT_EQ(record, kept);
}

}  // namespace
}  // namespace corvanel::daemon
