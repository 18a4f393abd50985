// The status line's context use in a terminal's agent record.
#include "daemon/agent_io/agent_intake.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace corvanel::daemon {
namespace {

boost::json::value line(std::uint64_t used, std::string_view session = "s1") {
  boost::json::object out{{"session_id", session}, {"used", used}, {"percent", nullptr}, {"limit", nullptr}};
  return out;
}

TEST(StoreContextUse, FollowsTheRecordsConversation) {
  TermAgentRecord fresh;
  store_context_use(fresh, line(10), 100);
  ASSERT_TRUE(fresh.context);  // no conversation followed yet
  EXPECT_EQ(fresh.context->used, 10u);

  TermAgentRecord record;
  record.agent = ReportingAgent::claude;
  record.session = "s1";
  store_context_use(record, line(10), 100);
  store_context_use(record, line(10), 200);  // the same figures keep their time
  EXPECT_EQ(record.context->updated_at, 100u);
  EXPECT_EQ(record.context->at, 200u);
  store_context_use(record, line(20), 300);
  EXPECT_EQ(record.context->updated_at, 300u);
  store_context_use(record, line(30, "s2"), 400);  // another conversation
  EXPECT_EQ(record.context->used, 20u);
  store_context_use(record, boost::json::parse(R"({"session_id":"s1","used":0})"), 500);
  EXPECT_EQ(record.context->used, 20u);

  TermAgentRecord opencode;
  opencode.agent = ReportingAgent::opencode;
  opencode.session = "s1";
  store_context_use(opencode, line(10), 100);
  EXPECT_FALSE(opencode.context);
}

}  // namespace
}  // namespace corvanel::daemon
