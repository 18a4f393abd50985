// The once-a-second task on a manual clock: its first tick at once, the
// next ones a second apart, each handed the keep-awake mode read for it.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "daemon/app/run.hpp"
#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using namespace std::chrono_literals;
using testing::TempHome;
using testing::write_file;

struct Tick {
  base::Clock::duration at;
  records::Awake mode;
  friend bool operator==(const Tick&, const Tick&) = default;
};

class BackgroundTick : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ensure_home_folders(home.paths()).ok());
    auto sessions = std::make_shared<Sessions>(home.paths(), TmuxServer{}, TermTable{}, clock);
    ctx = new_host_context(std::move(sessions), std::nullopt);
    ctx->home.set(HomeSlot{home.paths(), false});
  }

  // Runs the io_context until `count` ticks happened (the settings are read
  // on the blocking pool) or a generous limit passed.
  void run_until_ticks(std::size_t count) {
    auto end = std::chrono::steady_clock::now() + 30s;
    while (ticks.size() < count && std::chrono::steady_clock::now() < end) {
      io.restart();
      io.run_for(10ms);
    }
    io.restart();
    io.poll();
  }

  base::Task start() {
    auto started = clock.now();
    BackgroundStep step = [this, started](HostContext&, records::Awake mode) -> boost::asio::awaitable<void> {
      ticks.push_back({clock.now() - started, mode});
      co_return;
    };
    return base::spawn(io.get_executor(), background_tick(ctx, clock, std::move(step)));
  }

  TempHome home;
  boost::asio::io_context io;
  base::ManualClock clock;
  std::shared_ptr<HostContext> ctx;
  std::vector<Tick> ticks;
};

TEST_F(BackgroundTick, TheFirstTickRunsAtOnceAndTheNextASecondLater) {
  write_file(home.file("settings.json"), R"({"awake":"plugged"})");
  base::Task task = start();
  run_until_ticks(1);
  EXPECT_EQ(ticks, (std::vector<Tick>{{0s, records::Awake::plugged}}));

  write_file(home.file("settings.json"), R"({"awake":"working"})");
  clock.advance(999ms);
  io.restart();
  io.poll();
  EXPECT_EQ(ticks.size(), 1u);
  clock.advance(1ms);
  run_until_ticks(2);
  EXPECT_EQ(ticks, (std::vector<Tick>{{0s, records::Awake::plugged}, {1s, records::Awake::working}}));

  std::filesystem::remove(home.file("settings.json"));
  clock.advance(1s);
  run_until_ticks(3);
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_EQ(ticks[2], (Tick{2s, records::Awake::off}));
}

}  // namespace
}  // namespace corvanel::daemon
