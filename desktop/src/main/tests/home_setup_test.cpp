// Setting this computer up through the command surface, as the pages call
// it: the account and relay stand-ins in this process, the fake systemctl
// starting the real corvaneld from the home's bin, and the app's own daemon
// watch, on a thread and runtime of its own, feeding the bodies' Seen.

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "base/tests/run_until_done.hpp"
#include "daemon/host/config.hpp"
#include "desktop/src/account/fake_secret_store.hpp"
#include "desktop/src/account/sign_in.hpp"
#include "desktop/src/daemon/daemon_watch.hpp"
#include "desktop/src/enable/daemon_service.hpp"
#include "desktop/src/enable/tests/service_home.hpp"
#include "desktop/src/main/tests/command_surface.hpp"
#include "device/daemon_link.hpp"
#include "tests/support/account_standin.hpp"
#include "tests/support/relay_standin.hpp"

namespace corvanel::desktop {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using corvanel::testing::AccountAnswer;
using corvanel::testing::AccountStandin;
using corvanel::testing::RelayStandin;
using corvanel::testing::RelayStandinOptions;
using daemon::testing::read_file;
using testing::kLongWaits;
using testing::ServiceHome;
using testing::Surface;

// The daemon watch as the app runs it; stopped with the test, whatever it
// was doing, since its loop ends only between links.
class WatchOnThread {
 public:
  explicit WatchOnThread(fs::path home) {
    auto [sender, receiver] = base::make_watch(device::Seen{});
    reader_.emplace(std::move(receiver));
    DaemonLink link = [this, home](base::WatchSender<device::Seen>& seen, std::uint64_t number) {
      return device::daemon_link(home, seen, clock_, number);
    };
    asio::co_spawn(io_, daemon_watch_loop(std::move(link), std::move(sender), clock_), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  WatchOnThread(const WatchOnThread&) = delete;
  WatchOnThread& operator=(const WatchOnThread&) = delete;
  ~WatchOnThread() {
    io_.stop();
    thread_.join();
  }
  base::WatchReceiver<device::Seen> seen() const { return *reader_; }

 private:
  base::SystemClock clock_;
  asio::io_context io_{1};
  std::optional<base::WatchReceiver<device::Seen>> reader_;
  std::thread thread_;
};

std::string setup_answer(const std::string& relay) {
  json::object setup{{"relay", relay},          {"hostId", "host-1"},        {"hostToken", "host-token"},
                     {"dialToken", "dial-token"}, {"accountKey", std::string(64, 'a')}};
  return json::serialize(json::object{{"setup", setup}});
}

std::vector<fs::path> backups(const fs::path& home) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(home)) {
    if (entry.path().filename().string().starts_with("config.json.before-")) found.push_back(entry.path());
  }
  return found;
}

TEST(HomeSetup, EnableAndReregisterThroughTheCommandsWaitForTheWatchToSeeTheDaemon) {
  ServiceHome s;
  daemon::testing::ScopedEnv english("CORVANEL_LANG", "en");
  RelayStandin relay{RelayStandinOptions{}};
  AccountStandin standin;
  standin.answer("POST", "/v1/hosts", AccountAnswer{200, setup_answer(relay.url())});
  standin.set_code("ana@example.com", "424242");
  Account account(standin.origin(), std::make_shared<FakeSecretStore>());
  {
    asio::io_context io;
    ASSERT_TRUE(base::testing::run_until_done(io, sign_in(account, "ana@example.com", "424242")).ok());
  }
  WatchOnThread watch(s.daemon.home());
  OneAtATime one;
  PlaceAndStart start_job(s.app(), kLongWaits);
  base::SystemClock clock;
  HomeCommandBodies host(HostServices{.one = one,
                                      .start_job = start_job,
                                      .account = account,
                                      .seen = watch.seen(),
                                      .clock = clock,
                                      .place = SetupPlace{.source = s.app(), .waits = kLongWaits}});
  Surface surface(host, one, start_job, s.daemon.output("app"));

  Answer before = surface.call("shell_state", "{}");
  EXPECT_EQ(before, Answer::success(json::parse(
                        R"({"place":"ok","signedIn":"ana@example.com","configured":false,"team":false,"linked":false,)"
                        R"("service":"none","skipped":false,"bundled":"0.1.4","update":"leave"})")))
      << json::serialize(before.value);

  // Answered only once the watch saw the daemon with its relay connected.
  Answer enabled = surface.call("enable", R"({"linked":true})");
  ASSERT_EQ(enabled, Answer::success()) << json::serialize(enabled.value) << read_file(s.log());
  EXPECT_TRUE(relay.state().connected("host-1"));
  const device::Seen now = watch.seen().borrow();
  const auto* local = std::get_if<device::Local>(&now.local);
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(local->relay.connected);
  EXPECT_EQ(local->version, "0.1.4");
  EXPECT_EQ(surface.call("shell_state", "{}"),
            Answer::success(json::parse(
                R"({"place":"ok","signedIn":"ana@example.com","configured":true,"team":false,"linked":true,)"
                R"("service":"ours","skipped":false,"bundled":"0.1.4","update":"leave"})")));

  // The daemon running is restarted: its status, stale until it was seen
  // gone, is not taken for the new one's.
  const std::string first = read_file(s.daemon.file("config.json"));
  Answer again = surface.call("reregister", "{}");
  ASSERT_EQ(again, Answer::success()) << json::serialize(again.value) << read_file(s.log());
  ASSERT_EQ(backups(s.daemon.home()).size(), 1u);
  EXPECT_EQ(read_file(backups(s.daemon.home())[0]), first);
  EXPECT_EQ(standin.requests("POST", "/v1/hosts").size(), 2u);
  EXPECT_GE(relay.state().registrations_of("host-1"), 2u);
  EXPECT_TRUE(one.take());
}

}  // namespace
}  // namespace corvanel::desktop
