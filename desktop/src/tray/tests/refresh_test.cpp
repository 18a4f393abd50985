// The refresh task on a manual clock: a model on each change of Seen or of
// the update state, config.json seen within one 2 s pass, the tray left
// alone when nothing changed, the end with the daemon watch.
#include "desktop/src/tray/refresh.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <boost/asio/io_context.hpp>

#include "base/task.hpp"
#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::desktop {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class FakeTray : public Tray {
 public:
  std::vector<std::pair<TrayModel, TrayModel>> applied;
  void apply(TrayModel last, TrayModel next) override { applied.emplace_back(std::move(last), std::move(next)); }
};

std::string status(const TrayModel& model) { return model.entries.at(0).text; }

TEST(TrayRefresh, FollowsSeenUpdatesAndConfigAndEndsWithTheWatch) {
  ::setenv("CORVANEL_LANG", "en", 1);
  daemon::testing::TempHome home;
  const auto config = home.root() / "config.json";
  asio::io_context io;
  base::ManualClock clock;
  auto [seen, seen_reader] = base::make_watch(device::Seen{});
  Updates updates(update::Idle{});
  FakeTray tray;
  const TrayModel first = tray_model_now(seen.borrow(), updates.read(), config, "h");
  bool ended = false;
  auto run = [&]() -> asio::awaitable<void> {
    // Named: g++ 12 frees a braced temporary handed to a coroutine wrongly.
    TrayRefresh refresh{std::move(seen_reader), updates.subscribe(), config, "h", tray, clock, first};
    co_await tray_refresh_task(std::move(refresh));
    ended = true;
  };
  auto task = base::spawn(io.get_executor(), run());
  auto settle = [&] {
    io.restart();
    io.poll();
  };
  settle();
  EXPECT_TRUE(tray.applied.empty());

  // Passes with nothing new leave the tray alone.
  for (int i = 0; i < 3; ++i) {
    clock.advance(kTrayRefresh);
    settle();
  }
  EXPECT_TRUE(tray.applied.empty());

  device::Local local;
  local.version = "0.1.4";
  local.relay.connected = true;
  ASSERT_TRUE(device::publish_seen(seen, device::Seen{{}, local, 1}));
  settle();
  ASSERT_EQ(tray.applied.size(), 1u);
  EXPECT_EQ(tray.applied[0].first, first);
  EXPECT_EQ(status(tray.applied[0].second), "Not set up");
  EXPECT_EQ(tray.applied[0].second.look, TrayLook::Plain);

  // A file nobody announces: shown by the next timed pass, not before.
  std::ofstream(config) << "{}";
  clock.advance(kTrayRefresh - 1ms);
  settle();
  EXPECT_EQ(tray.applied.size(), 1u);
  clock.advance(1ms);
  settle();
  ASSERT_EQ(tray.applied.size(), 2u);
  EXPECT_EQ(tray.applied[1].first, tray.applied[0].second);
  EXPECT_EQ(status(tray.applied[1].second), "Devices can connect");

  ASSERT_TRUE(updates.apply(update::Ask{true}));
  settle();
  EXPECT_EQ(tray.applied.size(), 2u);  // Checking reads as Idle does
  ASSERT_TRUE(updates.apply(update::Found{"0.9.0"}));
  ASSERT_TRUE(updates.apply(update::Downloaded{}));
  settle();
  ASSERT_EQ(tray.applied.size(), 3u);
  EXPECT_EQ(tray.applied[2].second.entries.at(4).text, "Restart to Update (0.9.0)");

  // The watch's writer goes: the task ends.
  { auto gone = std::move(seen); }
  settle();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace corvanel::desktop
