// Rollout records applied to a terminal's snapshot: token counts, compaction
// and turn contexts, record by record from a table and over a recorded
// rollout.
#include "daemon/agents/codex/rollout.hpp"

#include <fstream>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

namespace corvanel::daemon {
namespace {

namespace json = boost::json;

// Both arguments are pasted in as raw JSON, not as quoted text, so a case can pass 12.0, -1 or a
// quoted "12" where a whole number belongs.
std::string token_count(const std::string& used, const std::string& window) {
  return R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"total_tokens":)" + used +
         R"(},"model_context_window":)" + window + "}}}";
}

// Fills the model, effort, permission and context figures, so that a cleared field differs from an
// untouched one. The time 7 differs from the 99 the table passes in, which shows whether a record
// was taken.
AgentSnapshot with_model() {
  AgentSnapshot s;
  s.model = "gpt-5.1-codex";
  s.effort = "high";
  s.permission = "on-request";
  s.context_used = 10;
  s.context_limit = 100;
  s.context_percent = 10;
  s.observed_at = 7;
  return s;
}

TEST(CodexRollout, Records) {
  struct Case {
    std::string name;
    std::string record;
    AgentSnapshot want;  // from with_model(); observed_at 99 when changed
  };
  // The expected snapshot for a record that is taken: the starting one with the edit applied and
  // the new time stamped on it.
  auto changed = [](auto edit) {
    AgentSnapshot s = with_model();
    edit(s);
    s.observed_at = 99;
    return s;
  };
  // The percentage is whole and rounded down: 199999 of 200000 is 99.9995 and gives 99. With both
  // numbers at the 64-bit maximum, used times 100 would wrap in 64 bits, yet 100 is expected.
  auto counted = [&](std::uint64_t used, std::uint64_t window, std::uint64_t percent) {
    return changed([=](AgentSnapshot& s) {
      s.context_used = used;
      s.context_limit = window;
      s.context_percent = percent;
    });
  };
  // An ignored record must not touch the time either, so observed_at stays 7. Token counts are
  // ignored when the window is 0, when more is used than the window holds, or when a number is not
  // a non-negative whole one.
  const AgentSnapshot same = with_model();
  const std::vector<Case> cases = {
      {"a quarter", token_count("50000", "200000"), counted(50000, 200000, 25)},
      {"the fraction dropped", token_count("199999", "200000"), counted(199999, 200000, 99)},
      {"all of it", token_count("200000", "200000"), counted(200000, 200000, 100)},
      {"no overflow", token_count("18446744073709551615", "18446744073709551615"),
       counted(UINT64_MAX, UINT64_MAX, 100)},
      {"window 0", token_count("0", "0"), same},
      {"more than the window", token_count("201", "200"), same},
      {"a fraction", token_count("12.0", "200"), same},
      {"negative", token_count("-1", "200"), same},
      {"a text", token_count("\"12\"", "200"), same},
      {"no info", R"({"type":"event_msg","payload":{"type":"token_count","info":null}})", same},
      {"another event", R"({"type":"event_msg","payload":{"type":"agent_message","info":{"last_token_usage":{"total_tokens":1},"model_context_window":2}}})", same},
      {"compacted", R"({"type":"compacted","payload":{"message":""}})", changed([](AgentSnapshot& s) {
         // Compaction drops the three context figures together and keeps model, effort and
         // permission.
         s.context_used.reset();
         s.context_limit.reset();
         s.context_percent.reset();
       })},
      {"same model keeps the figures, no effort clears it",
       R"({"type":"turn_context","payload":{"model":" gpt-5.1-codex ","approval_policy":"never"}})",
       changed([](AgentSnapshot& s) {
         // The model is trimmed before it is compared, so the padded name counts as the same model
         // and the 10 of 100 stays. The record has no effort, and that clears the old one.
         s.effort.reset();
         s.permission = "never";
       })},
      {"another model starts afresh", R"({"type":"turn_context","payload":{"model":"o4","effort":"low"}})",
       [] {
         // A different model discards the whole snapshot. The permission goes as well, because
         // this record carries no approval_policy.
         AgentSnapshot s;
         s.model = "o4";
         s.effort = "low";
         s.observed_at = 99;
         return s;
       }()},
      {"a bad effort is cleared",
       R"({"type":"turn_context","payload":{"model":"gpt-5.1-codex","effort":"cut…","approval_policy":7}})",
       changed([](AgentSnapshot& s) {
         // Unusable values for effort and policy clear their fields; they do not make the record
         // ignored, as an unusable model does.
         s.effort.reset();
         s.permission.reset();
       })},
      {"no model", R"({"type":"turn_context","payload":{"effort":"low"}})", same},
      // Codex 0.177.4 writes the settings a thread took between turns.
      {"settings applied between turns",
       R"({"type":"event_msg","payload":{"type":"thread_settings_applied","thread_settings":{"model":"gpt-5.1-codex","reasoning_effort":"xhigh","approval_policy":"on-request","collaboration_mode":{"settings":{"reasoning_effort":"xhigh"}}}}})",
       changed([](AgentSnapshot& s) {
         // The effort comes under the name reasoning_effort here, where a turn context calls it
         // effort.
         s.effort = "xhigh";
         s.permission = "on-request";
       })},
      {"settings applied with the default effort",
       R"({"type":"event_msg","payload":{"type":"thread_settings_applied","thread_settings":{"model":"gpt-5.1-codex","reasoning_effort":null}}})",
       changed([](AgentSnapshot& s) {
         // A null effort and an absent policy both clear the field, as in a turn context, while
         // the context figures of the unchanged model stay.
         s.effort.reset();
         s.permission.reset();
       })},
      {"settings without a model",
       R"({"type":"event_msg","payload":{"type":"thread_settings_applied","thread_settings":{"reasoning_effort":"low"}}})",
       same},
      {"an empty model", R"({"type":"turn_context","payload":{"model":"  "}})", same},
      {"a model with a control character", R"({"type":"turn_context","payload":{"model":"a\u0007b"}})", same},
      {"other type", R"({"type":"response_item","payload":{}})", same},
      {"type not text", R"({"type":1})", same},
      {"not an object", R"([1,2])", same},
  };
  for (const Case& c : cases) {
    // A fresh snapshot per case, so no record sees what an earlier one changed.
    AgentSnapshot s = with_model();
    read_codex_token_count(json::parse(c.record), s, 99);
    EXPECT_EQ(s, c.want) << c.name;
  }
}

TEST(CodexRollout, TurnContextResetsEveryMember) {
  AgentSnapshot s = with_model();
  // Sets members that the table above leaves at their defaults, so a reset that covers just the
  // context figures would fail here.
  s.codex_target = "t";
  s.menu_id = "m";
  s.approval_prompt = true;
  read_codex_token_count(json::parse(R"({"type":"turn_context","payload":{"model":"o4"}})"), s, 5);
  AgentSnapshot want;
  want.model = "o4";
  want.observed_at = 5;
  EXPECT_EQ(s, want);
  // A first turn context on an empty snapshot, too.
  AgentSnapshot empty;
  // A snapshot without a model counts as a change of model, so the stray 3 is dropped as well.
  empty.context_used = 3;
  read_codex_token_count(json::parse(R"({"type":"turn_context","payload":{"model":"o4"}})"), empty, 5);
  EXPECT_EQ(empty, want);
}

TEST(CodexRollout, RecordedRollout) {
  std::ifstream in(std::string(CODEX_FIXTURES) + "/rollout.jsonl");
  AgentSnapshot s;
  std::uint64_t at = 0;
  // The lines are numbered from 1 and the number is passed as the time. The snapshot therefore
  // ends up holding the number of the last line that changed it.
  for (std::string line; std::getline(in, line);) read_codex_token_count(json::parse(line), s, ++at);
  AgentSnapshot want;
  want.model = "gpt-5.1-codex";
  want.permission = "never";
  want.context_used = 50000;
  want.context_limit = 200000;
  want.context_percent = 25;
  want.observed_at = 6;
  EXPECT_EQ(s, want);
}

}  // namespace
}  // namespace corvanel::daemon
