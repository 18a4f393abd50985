// The agent-state pages of the chat stream, pass by pass on a made-up clock.
#include "daemon/chat/agent_state.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "daemon/history/conversation_state.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

class Passes : public ::testing::Test {
 protected:
  // One pass of a Claude Code conversation; the pages it queued.
  std::vector<std::string> run(AgentPass pass) {
    pass.conversation = &state_;
    pass.now = start_ + elapsed_;
    pass.now_ms = 1'000'000 + static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_).count());
    std::vector<std::string> outbox;
    pages_.pass(std::move(pass), outbox);
    return outbox;
  }
  AgentPass claude(std::string screen = "idle\n") {
    AgentPass pass;
    pass.agent = AgentKind::claude;
    pass.screen = std::move(screen);
    return pass;
  }

  history::ConversationState state_ = history::new_conversation_state();
  AgentStatePages pages_;
  base::Clock::time_point start_{};
  std::chrono::milliseconds elapsed_{0};
};


TEST_F(Passes, TheFirstPassSendsTheTurnOffAndLaterPassesOnlyChanges) {
  EXPECT_EQ(run(claude()), (std::vector<std::string>{R"({"doing":""})", R"({"turn":{"on":false,"secs":0}})"}));
  elapsed_ += 700ms;
  EXPECT_TRUE(run(claude()).empty());
  // After a reset the turn goes again.
  pages_.forget_sent();
  elapsed_ += 700ms;
  EXPECT_EQ(run(claude()), (std::vector<std::string>{R"({"doing":""})", R"({"turn":{"on":false,"secs":0}})"}));
}

TEST_F(Passes, TheTurnStaysOnForThreeSecondsUnlessAnAnswerEndsIt) {
  AgentPass working = claude();
  working.status.state = AgentState::working;
  run(working);
  elapsed_ += 700ms;
  run(claude());  // the sign went: grace starts
  elapsed_ += 2s;
  EXPECT_TRUE(run(claude()).empty()) << "still on within 3 s";
  elapsed_ += 1500ms;
  EXPECT_EQ(run(claude()), (std::vector<std::string>{R"({"turn":{"on":false,"secs":0}})"}));

  run(working);
  history::put_row(state_, history::text_row("a1", "agent", "Done."));
  elapsed_ += 700ms;
  EXPECT_EQ(run(claude()), (std::vector<std::string>{R"({"turn":{"on":false,"secs":0}})"})) << "an answer ends it at once";
}

TEST_F(Passes, AQuestionTurnsTheTurnOffAndItsGoingAwayIsOnePage) {
  run(claude());
  AgentPass asked = claude();
  asked.status.state = AgentState::working;
  asked.question = Question{.asks = "Go?", .about = "Go?", .choices = {{1, "Yes", true}, {2, "No", false}}};
  elapsed_ += 700ms;
  auto pages = run(asked);
  ASSERT_EQ(pages.size(), 1u) << "no turn page: the turn stays off while a question shows";
  EXPECT_EQ(pages[0], R"({"about":"Go?","asks":"Go?","choices":[{"label":"Yes","marked":true,"n":1},)"
                      R"({"label":"No","marked":false,"n":2}],"more":false,"settings":{}})");
  elapsed_ += 700ms;
  EXPECT_TRUE(run(asked).empty()) << "the same question again";
  elapsed_ += 700ms;
  EXPECT_EQ(run(claude()),
            (std::vector<std::string>{R"({"about":"","asks":"","choices":[],"more":false,"settings":{}})"}));
}

TEST_F(Passes, SettingsPagesOnlyForRealChanges) {
  AgentPass pass = claude();
  pass.snapshot.model = "opus";
  pass.fresh = true;
  std::vector<std::string> outbox{R"({"reset":true,"items":[]})"};
  pass.conversation = &state_;
  pass.now_ms = 5;
  pages_.pass(pass, outbox);
  EXPECT_EQ(outbox[0], R"({"settings":{"model":"opus","observedAt":5},"history":{"pending":0},"reset":true,"items":[]})");
  // Only the time of observation moved: nothing.
  pass.fresh = false;
  pass.snapshot.observed_at.reset();
  elapsed_ += 700ms;
  EXPECT_TRUE(run(pass).empty());
  pass.snapshot.effort = "high";
  elapsed_ += 700ms;
  auto pages = run(pass);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(pages[0].starts_with(R"({"settings":{"effort":"high","model":"opus",)")) << pages[0];
}

TEST_F(Passes, SpinnerSecondsDriftOfThreeSendsTheTurnAgain) {
  auto spinning = [&](int secs) {
    AgentPass pass = claude("\u2722 Thinking\u2026 (" + std::to_string(secs) + "s \u00b7 esc to interrupt)\n");
    return pass;
  };
  auto first = run(spinning(10));
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first.back().find("\"secs\":10"), std::string::npos) << first.back();
  elapsed_ += 1s;
  EXPECT_TRUE(run(spinning(13)).empty()) << "2 s off the expected 11";
  elapsed_ += 1s;
  auto again = run(spinning(15));
  ASSERT_EQ(again.size(), 1u) << "3 s off the expected 12";
  EXPECT_NE(again[0].find("\"secs\":15"), std::string::npos) << again[0];
}

}  // namespace
}  // namespace corvanel::daemon
