// The monitor over real daemons: this computer's, followed by the daemon
// watch, and two far ones reached through the relay stand-in, one on a
// window's connection and one on the watcher's own. Each runs the Claude
// Code stand-in left asking a question.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "base/blocking.hpp"
#include "base/clock.hpp"
#include "base/task.hpp"
#include "core/hex.hpp"
#include "daemon/host/devices.hpp"
#include "desktop/src/daemon/daemon_watch.hpp"
#include "desktop/src/monitor/monitor.hpp"
#include "desktop/src/monitor/tests/asking_computer.hpp"
#include "device/daemon_link.hpp"
#include "net/pieces.hpp"
#include "net/tests/session_fixture.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/relay_device.hpp"
#include "tests/support/relay_standin.hpp"

namespace corvanel::desktop {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using daemon::testing::DaemonHome;
using daemon::testing::file_contains;
using daemon::testing::Process;
using testing::ask_on;
using testing::Computer;
using testing::ids_of;
using testing::kFakeClaude;
using testing::wait_merged;
using device::AttentionTerm;
using device::Seen;
using namespace std::chrono_literals;

constexpr const char* kHostToken = "host-secret";
// Kept under ids that must be encoded in the keys: a space, a colon and a
// letter that is not ASCII.
const std::string kOwnId = "far one:\xc3\xa9";
const std::string kWindowId = "far-two";
const std::string kMiddleDot = " \xc2\xb7 ";

// The far computers as the kept list and the account would give them.
class RelayComputers : public Computers {
 public:
  RelayComputers(std::string relay, noise::Keypair device, base::Clock& clock)
      : relay_(std::move(relay)), device_(std::move(device)), clock_(clock) {}

  asio::awaitable<std::vector<VisibleMachine>> visible_machines() override {
    co_return std::vector<VisibleMachine>{{kOwnId, "Far one"}, {kWindowId, "Far two"}};
  }
  base::WatchReceiver<OpenConnections> open_connections() override { return connections_.subscribe(); }
  bool is_team(std::string_view id) const override { return id.starts_with("team."); }
  asio::awaitable<std::optional<net::Session>> connect_machine(std::string id) override {
    auto found = computers_.find(id);
    if (found == computers_.end()) co_return std::nullopt;
    ++dials_;
    auto dialed = co_await base::timeout(
        clock_, 20s,
        corvanel::testing::dial_through_relay(relay_, found->second.first, found->second.second, device_, clock_));
    if (!dialed || !dialed->session) co_return std::nullopt;
    co_return std::move(*dialed->session);
  }

  void keep(std::string id, std::string host_id, Key key) { computers_[std::move(id)] = {std::move(host_id), key}; }
  void open(OpenConnections open) { connections_.send(std::move(open)); }
  int dials() const { return dials_; }

 private:
  std::string relay_;
  noise::Keypair device_;
  base::Clock& clock_;
  std::map<std::string, std::pair<std::string, Key>> computers_;
  base::WatchSender<OpenConnections> connections_ = base::make_watch(OpenConnections{}).first;
  std::atomic<int> dials_{0};
};

class MonitorDaemons : public ::testing::Test {
 protected:
  void SetUp() override {
    near.start();
    own.init(relay.url(), "far-host-1", device.public_key, kHostToken);
    window.init(relay.url(), "far-host-2", device.public_key, kHostToken);
    own.start();
    window.start();
    ASSERT_TRUE(relay.wait_until([](const auto& state) {
      return state.registrations_of("far-host-1") >= 1 && state.registrations_of("far-host-2") >= 1;
    }));
  }
  void TearDown() override {
    near.stop();
    own.stop();
    window.stop();
  }

  // The attention the merged value should hold with every computer asking.
  static bool all_ask(const Seen& seen, const std::string& near_term, const std::string& own_term,
                      const std::string& window_term, bool own_listed = true) {
    std::vector<std::string> ids;
    for (const auto& term : seen.attention) ids.push_back(term.id);
    std::vector<std::string> want{near_term};
    if (own_listed) want.push_back("remote:far%20one%3A%C3%A9:" + own_term);
    want.push_back("remote:far-two:" + window_term);
    return std::holds_alternative<device::Local>(seen.local) && ids == want;
  }

  corvanel::testing::RelayStandin relay{corvanel::testing::RelayStandinOptions{.host_token = kHostToken}};
  noise::Keypair device = noise::Keypair::generate().value();
  Computer near;
  Computer own;
  Computer window;
  base::SystemClock clock;
};

TEST_F(MonitorDaemons, TheMergedValueHoldsEveryComputersAskingTerminalUnderItsKeyAndName) {
  auto [local_sender, local_receiver] = base::make_watch(Seen{});
  std::thread watch(start_daemon_watch, near.home.home(), std::move(local_sender));
  auto computers = std::make_shared<RelayComputers>(relay.url(), device, clock);
  computers->keep(kOwnId, own.host_id, own.key);
  computers->keep(kWindowId, window.host_id, window.key);
  asio::io_context io;
  net::testing::run(io, [&]() -> asio::awaitable<void> {
    for (Computer* computer : {&near, &own, &window}) co_await ask_on(*computer, clock);
    // The window's own connection to the second computer.
    auto dialed = co_await corvanel::testing::dial_through_relay(relay.url(), window.host_id, window.key, device, clock);
    EXPECT_TRUE(dialed.session.has_value());
    if (!dialed.session) co_return;
    net::Session held = std::move(*dialed.session);
    OpenConnections open;
    open.table.emplace(1, OpenConnection{1, kWindowId, device::SessionLink{held.opener(), held.status()}});
    computers->open(std::move(open));

    std::optional<base::WatchReceiver<Seen>> merged(
        start_monitor(co_await asio::this_coro::executor, computers, std::move(local_receiver), clock));
    auto every = [&](const Seen& seen) { return all_ask(seen, near.term, own.term, window.term); };
    EXPECT_TRUE(co_await wait_merged(*merged, clock, every, 90s)) << ids_of(merged->borrow());
    Seen now = merged->borrow();
    EXPECT_EQ(now.attention.size(), 3u);
    if (now.attention.size() != 3) co_return;
    EXPECT_EQ(now.attention[1].name.substr(0, 7 + kMiddleDot.size()), "Far one" + kMiddleDot);
    EXPECT_EQ(now.attention[2].name.substr(0, 7 + kMiddleDot.size()), "Far two" + kMiddleDot);
    // Only the computer without a window's connection was dialled by its watcher.
    EXPECT_EQ(computers->dials(), 1);

    // The window's computer reports its agent failed: the entry is marked.
    auto fail = [this] {
      std::vector<std::string> argv{CORVANEL_PATH, "hook", "claude"};
      Process hook(argv, window.home.environment({"CORVANEL_TERM=" + window.term}), window.home.output("hook.out"),
                   window.home.output("hook.err"), std::filesystem::path(kFakeClaude) / "hooks" / "stop-failure.json");
      EXPECT_EQ(hook.wait(), 0);
    };
    co_await base::run_blocking(std::move(fail));
    auto marked = [&](const Seen& seen) {
      return seen.attention.size() == 3 && seen.attention[2].name.starts_with("Far two" + kMiddleDot + "\xe2\x9a\xa0 ");
    };
    EXPECT_TRUE(co_await wait_merged(*merged, clock, marked, 60s)) << ids_of(merged->borrow());

    held.close_session();
    merged.reset();
  }, std::chrono::seconds(400));
  // The daemon watch ends once its link has: nobody reads it any more.
  near.stop();
  watch.join();
}

// The far computer's daemon stopped with SIGSTOP: nothing is closed, the
// watcher's link has to find the silence by itself. The relay answers the
// link's pings on its own hop, so only the daemon's keep-alives, carried
// across, speak for the daemon: its last came at most 20 s before the stop,
// and the link gives up at its first tick more than 60 s after that.
TEST_F(MonitorDaemons, AFarComputerThatGoesSilentIsDroppedWhenItsLinkTimesOutAndBackAfterItReconnects) {
  auto [local_sender, local_receiver] = base::make_watch(Seen{});
  auto computers = std::make_shared<RelayComputers>(relay.url(), device, clock);
  computers->keep(kOwnId, own.host_id, own.key);
  computers->keep(kWindowId, window.host_id, window.key);
  asio::io_context io;
  net::testing::run(io, [&]() -> asio::awaitable<void> {
    co_await ask_on(own, clock);
    std::optional<base::WatchReceiver<Seen>> merged(
        start_monitor(co_await asio::this_coro::executor, computers, std::move(local_receiver), clock));
    const std::string key = "remote:far%20one%3A%C3%A9:" + own.term;
    auto listed = [&](const Seen& seen) { return seen.attention.size() == 1 && seen.attention[0].id == key; };
    auto dropped = [&](const Seen& seen) { return seen.attention.empty(); };
    EXPECT_TRUE(co_await wait_merged(*merged, clock, listed, 90s)) << ids_of(merged->borrow());

    own.daemon->signal(SIGSTOP);
    auto stopped = clock.now();
    bool gone = co_await wait_merged(*merged, clock, dropped, 90s);
    auto silent_for = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - stopped);
    std::cerr << "the silent computer's entry went after " << silent_for.count() << " s\n";
    EXPECT_TRUE(gone) << ids_of(merged->borrow());
    // Sooner (less a second for timers running late), and something other
    // than the silence took it away.
    EXPECT_GE(silent_for, 39s);
    // Stopped for 45 s at the least.
    co_await clock.sleep_until(stopped + 45s);
    own.daemon->signal(SIGCONT);
    auto resumed = clock.now();
    EXPECT_TRUE(co_await wait_merged(*merged, clock, listed, 120s)) << ids_of(merged->borrow());
    std::cerr << "and came back " << std::chrono::duration_cast<std::chrono::seconds>(clock.now() - resumed).count()
              << " s after SIGCONT\n";
    merged.reset();
    local_sender.send(Seen{});
  }, std::chrono::seconds(500));
}

}  // namespace
}  // namespace corvanel::desktop
