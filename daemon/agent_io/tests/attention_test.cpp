// The attention check on a computer that sends notifications: the first
// check only learns, later ones hand each terminal that newly needs the
// person to the push notifications, with its agent label and, for a short
// approval, the status time as `ask`; the terminal list goes out either way.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <map>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "core/hex.hpp"
#include "daemon/agent_io/terminal_list.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/host/devices.hpp"
#include "daemon/host/tests/home_fixture.hpp"
#include "daemon/push/push.hpp"
#include "net/tests/run_async.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

TermRow row(std::string id, std::string agent, AgentState state, std::uint64_t at) {
  TermRow out;
  out.term = Term{.id = id, .name = "build", .cwd = "/w", .agent = std::move(agent), .created_at = 1};
  out.pane = LivePane{.command = "bash", .running = true};
  out.status.state = state;
  out.status.updated_at = at;
  return out;
}

class Attention : public ::testing::Test {
 protected:
  Attention() {
    std::filesystem::create_directories(home.paths().home);
    host = new_host_context(std::make_shared<Sessions>(home.paths(), TmuxServer{}, TermTable{}, clock),
                            std::nullopt);
    Key phone{};
    phone.fill(4);
    EXPECT_TRUE(add_device(home.paths(), "phone", phone).ok());
    // The same phone cannot hold two registrations, so the second is
    // written in: one with detail, one without.
    push.state->regs = {
        Reg{.device = hex::encode(phone), .token = "plain-phone-token", .os = "ios"},
        Reg{.device = hex::encode(phone), .token = "detail-phone-token", .os = "ios", .detail = true},
    };
  }

  // The notifications one check queued, by token.
  std::vector<json::object> check(std::vector<TermRow> rows) {
    net::testing::run_async(io, [&]() -> asio::awaitable<void> {
      co_await check_attention(*host, std::move(rows), host->terms_feed.start_build());
    });
    std::vector<json::object> out;
    while (auto item = push.outbox.try_recv()) out.push_back(json::parse(item->text).as_object());
    return out;
  }

  asio::io_context io;
  base::SystemClock clock;
  testing::TempHome home;
  std::shared_ptr<HostContext> host;
  LoadedPush push = load_push_state(home.paths(), false, "studio", clock, std::make_shared<DevicePresence>());
};

TEST_F(Attention, NewsReachesThePushOutboxAfterTheFirstCheck) {
  host->push_state.set(push.state);
  EXPECT_TRUE(check({row("t1", "shell", AgentState::blocked, 1)}).empty());

  TermRow asking = row("t1", "shell", AgentState::blocked, 5);
  asking.chat = "claude";
  asking.status.msg = "Allow rm -rf build?";
  asking.status.approval = "yes";
  auto sent = check({asking});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].at("title"), "Claude Code wants your OK to go on");
  EXPECT_FALSE(sent[0].contains("ask"));
  EXPECT_EQ(sent[1].at("ask"), 5);
  EXPECT_EQ(sent[1].at("body"), "Allow rm -rf build?");

  // No change, no news.
  EXPECT_TRUE(check({asking}).empty());

  // 301 UTF-16 units in 151 characters: too long to answer from the phone.
  TermRow long_ask = asking;
  long_ask.status.updated_at = 6;
  long_ask.status.msg = "x";
  for (int i = 0; i < 150; ++i) long_ask.status.msg += "\U0001F600";
  sent = check({long_ask});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[1].contains("ask"));

  // A plain shell's pane goes while blocked: it stopped, and has no agent name.
  TermRow gone = row("t1", "shell", AgentState::idle, 6);
  gone.pane.running = false;
  sent = check({gone});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].at("title"), "A terminal stopped before it was done");
  EXPECT_EQ(sent[0].at("term"), "t1");
  EXPECT_EQ(sent[1].at("body"), "");
}

TEST_F(Attention, ANoticeNamesTheAgentAsPeopleKnowIt) {
  host->push_state.set(push.state);
  const std::pair<std::string, std::string> cases[] = {
      {"codex", "Codex has replied"},       {"claude", "Claude Code has replied"},
      {"opencode", "OpenCode has replied"}, {"aider", "aider has replied"},
      {"shell", "A terminal has replied"},
  };
  std::vector<TermRow> working;
  std::vector<TermRow> replied;
  for (const auto& [agent, title] : cases) {
    working.push_back(row(agent, agent, AgentState::working, 1));
    replied.push_back(row(agent, agent, AgentState::done, 2));
  }
  EXPECT_TRUE(check(working).empty());
  std::map<std::string, std::string> titles;
  for (const json::object& sent : check(replied)) {
    if (sent.at("to") == "plain-phone-token") titles[std::string(sent.at("term").as_string())] = sent.at("title").as_string();
  }
  for (const auto& [agent, title] : cases) EXPECT_EQ(titles[agent], title) << agent;
}

TEST_F(Attention, WithoutPushStateTheListStillGoesOut) {
  auto feed = host->terms_feed.subscribe();
  EXPECT_TRUE(check({row("t1", "codex", AgentState::blocked, 1)}).empty());
  EXPECT_TRUE(check({row("t1", "codex", AgentState::error, 2)}).empty());
  EXPECT_NE(feed.take().find(R"("state":"error")"), std::string::npos);
}

}  // namespace
}  // namespace corvanel::daemon
