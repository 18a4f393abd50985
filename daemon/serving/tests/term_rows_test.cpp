// The terminal list's rows: their JSON and their order.
#include <gtest/gtest.h>

#include "daemon/serving/reply.hpp"
#include "daemon/serving/term_rows.hpp"

namespace corvanel::daemon {
namespace {

TermRow row(std::string id, AgentState state, std::uint64_t created_at) {
  TermRow r;
  r.term.id = std::move(id);
  r.term.created_at = created_at;
  r.status.state = state;
  return r;
}

std::vector<std::string> sorted_ids(const std::vector<TermRow>& built) {
  std::vector<TermRow> rows;
  for (const TermRow& r : built) {
    rows.push_back(r);
    sort_rows_insert_tail(rows);
  }
  std::vector<std::string> ids;
  for (const TermRow& r : rows) ids.push_back(r.term.id);
  return ids;
}

TEST(TermRows, AttentionFirstThenNewestFirst) {
  EXPECT_EQ(sorted_ids({row("old-blocked", AgentState::blocked, 1), row("new-working", AgentState::working, 9)}),
            (std::vector<std::string>{"old-blocked", "new-working"}));
  EXPECT_EQ(sorted_ids({row("idle-1", AgentState::idle, 1), row("idle-2", AgentState::idle, 2)}),
            (std::vector<std::string>{"idle-2", "idle-1"}));
  EXPECT_EQ(sorted_ids({row("done", AgentState::done, 5), row("error", AgentState::error, 1),
                        row("idle", AgentState::idle, 9), row("working", AgentState::working, 2)}),
            (std::vector<std::string>{"error", "working", "done", "idle"}));
  // Equal rank and time keep the builder's order.
  EXPECT_EQ(sorted_ids({row("a", AgentState::idle, 3), row("b", AgentState::idle, 3)}),
            (std::vector<std::string>{"a", "b"}));
}

TEST(TermRows, JsonHoldsEveryPartInKeyOrder) {
  TermRow r = row("ab12cd34", AgentState::idle, 17);
  r.term.name = "api";
  r.term.cwd = "/srv";
  r.term.agent = "claude";
  r.running = true;
  r.live_cwd = "/srv/api";
  r.command = "claude";
  r.chat = "claude";
  std::string text = json_text(term_rows_value({r}));
  EXPECT_EQ(text.rfind(R"([{"agent":"claude","chat":"claude","command":"claude","createdAt":17,"cwd":"/srv",)"
                       R"("dead":false,"exitStatus":0,"id":"ab12cd34","liveCwd":"/srv/api","name":"api",)"
                       R"("running":true,"status":{)",
                       0),
            0u)
      << text;
  EXPECT_EQ(text.find("topic"), std::string::npos) << "an empty topic is left out";
  EXPECT_EQ(text.find("agentSession"), std::string::npos);
}

}  // namespace
}  // namespace corvanel::daemon
