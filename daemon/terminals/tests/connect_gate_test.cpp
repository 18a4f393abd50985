// Control clients coming and going on the daemon's own tmux server while
// terminals are made and killed, some with a viewer on them. tmux's server crashes when it tells a
// control client that is still connecting of a session made or closed or
// a client gone; the daemon's control clients and session changes take
// turns, and the server must outlive all of it.

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/task.hpp"
#include "base/tests/run_until_done.hpp"
#include "daemon/terminals/control_client.hpp"
#include "daemon/terminals/term_bridge.hpp"
#include "daemon/terminals/tests/registry_fixture.hpp"
#include "daemon/terminals/tmux_commands.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
using base::testing::run_until_done;
using testing::RegistryHome;

std::string term_id(int n) {
  std::string id = "0000000" + std::to_string(n);
  return id.substr(id.size() - 8);
}

// The clients here are only attached and stopped.
bool ignore_events(TmuxEvent) { return true; }

asio::awaitable<void> come_and_go(Sessions& registry, std::string term, int rounds, int& attached) {
  for (int i = 0; i < rounds; ++i) {
    auto client = co_await TmuxControlClient::attach(registry.connect_gate(), control_client_plan(registry.tmux_server(), term), ignore_events);
    if (!client) co_return;
    if (!client->ended_at_start()) ++attached;
    co_await client->stop();
  }
}

asio::awaitable<void> make_and_kill(Sessions& registry, std::string folder, int rounds, int& made) {
  for (int i = 0; i < rounds; ++i) {
    std::string id = term_id(900 + i);
    if (co_await tmux::new_session(registry, id, folder, std::string("exec sleep 1000"), 80, 24)) ++made;
    // Killed while a viewer is on it: that viewer's client goes by itself.
    auto viewer = co_await TmuxControlClient::attach(registry.connect_gate(), control_client_plan(registry.tmux_server(), id), ignore_events);
    co_await tmux::kill_session(registry, id);
    if (viewer) co_await viewer->stop();
  }
}

TEST(ConnectGate, TheServerOutlivesClientsComingAndGoingWhileTerminalsAreMadeAndKilled) {
  RegistryHome home;
  Sessions& registry = home.registry();
  std::string folder = home.folder("work").string();
  constexpr int kViewers = 6;
  constexpr int kRounds = 40;
  asio::io_context ctx;
  int attached = 0;
  int made = 0;
  run_until_done(ctx, [&]() -> asio::awaitable<void> {
    for (int v = 0; v <= kViewers; ++v) {
      EXPECT_TRUE(co_await tmux::new_session(registry, term_id(v), folder, std::string("exec sleep 1000"), 80, 24));
    }
    auto executor = co_await asio::this_coro::executor;
    std::vector<base::Task> tasks;
    for (int v = 1; v <= kViewers; ++v) tasks.push_back(base::spawn(executor, come_and_go(registry, term_id(v), kRounds, attached)));
    tasks.push_back(base::spawn(executor, make_and_kill(registry, folder, kRounds, made)));
    for (base::Task& task : tasks) co_await task.join();
  }());
  EXPECT_TRUE(home.has_session(term_id(0))) << "the tmux server ended";
  EXPECT_EQ(attached, kViewers * kRounds);
  EXPECT_EQ(made, kRounds);
}

}  // namespace
}  // namespace corvanel::daemon
