// The monitor over the kept computers, against two real far daemons behind
// the relay stand-in, each with its Claude Code stand-in asking: a window's
// pipe to one is the connection its watcher follows, the other is watched
// on a connection of the watcher's own; once the window lets its pipe go,
// that computer's watcher makes its own too.
#include <gtest/gtest.h>

#include "desktop/src/monitor/monitor.hpp"
#include "desktop/src/monitor/tests/asking_computer.hpp"
#include "desktop/src/remote/kept_computers.hpp"
#include "desktop/src/remote/tests/open_fixture.hpp"

namespace corvanel::desktop {
namespace {

namespace asio = boost::asio;
using corvanel::testing::eventually;
using namespace std::chrono_literals;
using testing::ask_on;
using testing::Computer;
using testing::ids_of;
using testing::OpenRig;
using testing::PageChannel;
using testing::wait_merged;

constexpr const char* kWindow = "w-0123456789ab";

class KeptMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    windowed.init(relay.url(), "far-window", device.public_key, testing::kHostToken);
    own.init(relay.url(), "far-own", device.public_key, testing::kHostToken);
    windowed.start();
    own.start();
    ASSERT_TRUE(relay.wait_until([](const auto& state) {
      return state.connected("far-window") && state.connected("far-own");
    }));
    for (auto [computer, name] : {std::pair{&windowed, "Window"}, std::pair{&own, "Own"}}) {
      Machine machine{.id = computer->host_id, .name = name, .relays = {relay.url()},
                      .hostKey = hex::encode(ByteView(computer->key))};
      ASSERT_TRUE(open.run(open.rig.machines->store_paired_machine(machine, device.private_key)));
    }
  }
  void TearDown() override {
    windowed.stop();
    own.stop();
  }

  std::size_t dials() const { return relay.state().announced.size(); }

  corvanel::testing::RelayStandin relay{corvanel::testing::RelayStandinOptions{.host_token = testing::kHostToken}};
  noise::Keypair device = noise::Keypair::generate().value();
  Computer windowed;
  Computer own;
  OpenRig open;
};

TEST_F(KeptMonitor, AWindowsPipeIsWatchedAndTheOtherComputerOnTheWatchersOwnConnection) {
  open.run([&]() -> asio::awaitable<void> {
    for (Computer* computer : {&windowed, &own}) co_await ask_on(*computer, open.clock);
  }());
  auto bytes = std::make_shared<PageChannel>();
  auto opened = open.run(remote_open(open.reach, open.pipes, kWindow, "far-window", bytes,
                                     std::make_shared<PageChannel>()));
  ASSERT_TRUE(opened) << opened.error().message;
  std::optional<net::Session> page;
  open.run([&]() -> asio::awaitable<void> {
    auto session = co_await testing::page_session(open.pipes, kWindow, 1, std::string(opened->at("hostKey").as_string()),
                                                  *bytes, open.clock);
    EXPECT_TRUE(session.ok());
    if (session.ok()) page.emplace(std::move(*session));
  }());
  ASSERT_EQ(dials(), 1u);

  auto [local_sender, local] = base::make_watch(device::Seen{});
  std::optional<base::WatchReceiver<device::Seen>> merged(
      start_monitor(open.rig.account.runtime.executor(), std::make_shared<KeptComputers>(open.reach), local, open.clock));
  const std::string middle = " \xc2\xb7 ";
  auto both = [&](const device::Seen& seen) {
    return seen.attention.size() == 2 && seen.attention[0].id == "remote:far-own:" + own.term &&
           seen.attention[0].name.starts_with("Own" + middle) &&
           seen.attention[1].id == "remote:far-window:" + windowed.term &&
           seen.attention[1].name.starts_with("Window" + middle);
  };
  EXPECT_TRUE(open.run(wait_merged(*merged, open.clock, both, 90s))) << ids_of(merged->borrow());
  // The window's computer was dialled once, for the window.
  EXPECT_EQ(dials(), 2u);

  // The window lets its pipe go: its computer's watcher dials on its own.
  open.pipes.close_pipe(kWindow, 1);
  page.reset();
  EXPECT_TRUE(eventually([&] { return dials() == 3u; }, 60s)) << dials();
  EXPECT_TRUE(open.run(wait_merged(*merged, open.clock, both, 90s))) << ids_of(merged->borrow());
  merged.reset();
}

}  // namespace
}  // namespace corvanel::desktop
