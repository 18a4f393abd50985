// The asynchronous control-mode client against a real tmux server.

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/channel.hpp"
#include "base/tests/run_until_done.hpp"
#include "daemon/terminals/control_client.hpp"
#include "daemon/terminals/tests/tmux_fixture.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
using base::testing::run_until_done;
using testing::TmuxServer;

base::ProcessSpec attach_spec(const TmuxServer& server, const std::string& id) {
  base::ProcessSpec plan;
  plan.argv = server.base_args();
  for (const char* a : {"-C", "attach-session", "-t"}) plan.argv.emplace_back(a);
  plan.argv.push_back("=p-" + id);
  return plan;
}

// The turns of the fixture's server, as the daemon keeps them for its own.
std::shared_ptr<ConnectGate> turns_of(const TmuxServer& server) {
  static base::SystemClock clock;
  return std::make_shared<ConnectGate>(daemon::TmuxServer{"tmux", server.socket(), "/dev/null"}, clock);
}

// The client's events into a channel the test reads.
TmuxEventSink into(base::Sender<TmuxEvent> sender) {
  return [sender = std::move(sender)](TmuxEvent event) { return sender.send(std::move(event)); };
}

// Events up to and including the first that `is_wanted` accepts, or up to the exit.
template <class Wanted>
asio::awaitable<std::vector<TmuxEvent>> events_until(base::Receiver<TmuxEvent>& client_events, Wanted is_wanted) {
  std::vector<TmuxEvent> events;
  for (;;) {
    std::optional<TmuxEvent> event = co_await client_events.recv();
    events.push_back(event ? std::move(*event) : TmuxEvent(TmuxExit{}));
    if (is_wanted(events.back()) || std::holds_alternative<TmuxExit>(events.back())) co_return events;
  }
}

bool is_reply(const TmuxEvent& e) { return std::holds_alternative<TmuxReply>(e); }

TEST(TmuxControlClient, AnswersCommandsAndEndsWithTheSession) {
  TmuxServer server;
  server.new_session("c1", 80, 24, "exec sleep 1000");
  asio::io_context ctx;
  run_until_done(ctx, [](const TmuxServer& server) -> asio::awaitable<void> {
    auto [sender, client_events] = base::make_channel<TmuxEvent>();
    auto client = co_await TmuxControlClient::attach(turns_of(server), attach_spec(server, "c1"), into(std::move(sender)));
    EXPECT_TRUE(client) << client.error().message;
    if (!client) co_return;
    EXPECT_TRUE(co_await client->write("display-message -p -t '=p-c1:' 'hello #{session_name}'\n"));
    auto events = co_await events_until(client_events, is_reply);
    EXPECT_EQ(events.back(), TmuxEvent(TmuxReply{{"hello p-c1"}}));

    server.tmux({"kill-session", "-t", "=p-c1"});
    events = co_await events_until(client_events, [](const TmuxEvent&) { return false; });
    EXPECT_EQ(events.back(), TmuxEvent(TmuxExit{}));
    // Once it has ended its events end.
    EXPECT_EQ(co_await client_events.recv(), std::nullopt);
    co_await client->stop();
  }(server));
}

TEST(TmuxControlClient, AMissingSessionGivesAnEndedClient) {
  TmuxServer server;
  server.new_session("other", 80, 24, "exec sleep 1000");
  asio::io_context ctx;
  run_until_done(ctx, [](const TmuxServer& server) -> asio::awaitable<void> {
    auto [sender, client_events] = base::make_channel<TmuxEvent>();
    auto client = co_await TmuxControlClient::attach(turns_of(server), attach_spec(server, "gone"), into(std::move(sender)));
    EXPECT_TRUE(client) << client.error().message;
    if (!client) co_return;
    EXPECT_TRUE(client->ended_at_start());
    auto events = co_await events_until(client_events, [](const TmuxEvent&) { return false; });
    EXPECT_EQ(events, std::vector<TmuxEvent>{TmuxExit{}});
  }(server));
}

TEST(TmuxControlClient, AProgramThatCannotStartIsAnError) {
  TmuxServer server;
  asio::io_context ctx;
  run_until_done(ctx, [&]() -> asio::awaitable<void> {
    base::ProcessSpec plan;
    plan.argv = {"/nonexistent/tmux", "-C"};
    auto client = co_await TmuxControlClient::attach(turns_of(server), plan, [](TmuxEvent) { return true; });
    EXPECT_FALSE(client);
  }());
}

}  // namespace
}  // namespace corvanel::daemon
