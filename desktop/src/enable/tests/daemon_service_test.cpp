// The daemon installed and started as a per-user service from the home's
// bin, through the fake systemctl that starts the real corvaneld: the
// reason of a failed start taken from the daemon's log, the renewal that
// leaves an up-to-date service alone, and which program the service runs.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "base/task.hpp"
#include "desktop/src/enable/start_wait.hpp"
#include "base/tests/run_until_done.hpp"
#include "daemon/host/local_connect.hpp"
#include "daemon/service/service_file.hpp"
#include "desktop/src/enable/daemon_service.hpp"
#include "desktop/src/enable/local_host.hpp"
#include "desktop/src/enable/programs.hpp"
#include "desktop/src/enable/tests/service_home.hpp"

namespace corvanel::desktop {
namespace {

using namespace testing;
using daemon::testing::write_file;

const std::string kStartCalls =
    "systemctl --user daemon-reload\n"
    "systemctl --user stop corvaneld\n"
    "systemctl --user enable --now corvaneld\n";

TEST(DaemonService, PlacedAndStartedFromTheHomesBin) {
  ServiceHome s;
  auto started = place_and_start_daemon(s.app(), kLongWaits);
  ASSERT_TRUE(started) << setup_error_text(started.error());
  EXPECT_EQ(s.take_systemctl_calls(), kStartCalls);
  EXPECT_EQ(installed_service_program(s.paths()), (s.daemon.home() / "bin" / "corvaneld").string());
  EXPECT_TRUE(service_runs_our_copy(s.paths()));

  auto host = local_host_status(s.paths());
  ASSERT_TRUE(host) << host.error().message;
  EXPECT_TRUE(host->running);
  EXPECT_EQ(host->host_key.size(), 64u);
  EXPECT_NE(read_file(s.daemon.file("keys/host.json")).find(host->host_key), std::string::npos);
  EXPECT_EQ(serialize_local_host(*host),
            R"({"hostKey":")" + host->host_key + R"(","running":true})");
}

TEST(DaemonService, TheReasonOfAFailedStart) {
  struct Case {
    std::string name;
    std::optional<std::string> fail_step;
    // What the fake service manager runs instead of the daemon.
    std::string start;
    std::string why;
  };
  const std::string live = "another corvaneld is already running (socket /x/attach.sock is live)";
  const std::vector<Case> cases = {
      // The daemon's own last words since the attempt, the blank line after them passed over.
      {"new log line", std::nullopt, "printf '" + live + "\\n\\n' >> \"$CORVANEL_HOME/logs/corvaneld.log\"", live},
      // The log did not change: the failure's own text, not the older line.
      {"log unchanged", "enable", "", "systemctl could not start corvaneld: fake systemctl: enable failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceHome s;
    ASSERT_TRUE(prepare_daemon_home(s.app(), s.paths()));
    write_file(s.log(), "an older line\n");
    ScopedEnv fail("CORVANEL_FAKE_FAIL", c.fail_step);
    ScopedEnv start("CORVANEL_FAKE_START", c.start);
    auto started = install_service(s.paths(), kShortWaits);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), (SetupError{SetupError::Start{c.why, s.log().string()}}));
    EXPECT_EQ(setup_error_json(started.error()).at("kind"), "start");
  }
}

TEST(DaemonService, RefreshTouchesTheServiceOnlyWhenAProgramChangedOrWhenForced) {
  ServiceHome s;
  ASSERT_TRUE(place_and_start_daemon(s.app(), kLongWaits));
  s.take_calls();

  ASSERT_TRUE(refresh_daemon(s.app(), s.paths(), false, kLongWaits));
  EXPECT_EQ(s.take_systemctl_calls(), "");

  auto forced = refresh_daemon(s.app(), s.paths(), true, kLongWaits);
  ASSERT_TRUE(forced) << setup_error_text(forced.error());
  EXPECT_EQ(s.take_systemctl_calls(), kStartCalls);

  // A program that differs (as after an update of the app) is copied and the service restarted.
  ::chmod(s.paths().file("bin/corvanel").c_str(), 0700);
  auto renewed = refresh_daemon(s.app(), s.paths(), false, kLongWaits);
  ASSERT_TRUE(renewed) << setup_error_text(renewed.error());
  EXPECT_EQ(s.take_systemctl_calls(), kStartCalls);
  EXPECT_TRUE(daemon::daemon_answers(s.daemon.home()));

  std::filesystem::remove(s.app() / "tmux");
  auto failed = refresh_daemon(s.app(), s.paths(), true, kLongWaits);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            SetupError{SetupError::Copy{"tmux cannot be taken from the app: No such file or directory"}});
  EXPECT_EQ(s.take_systemctl_calls(), "");
}

TEST(DaemonService, StopRemovesTheServiceAndEndsTheDaemon) {
  ServiceHome s;
  ASSERT_TRUE(place_and_start_daemon(s.app(), kLongWaits));
  ASSERT_TRUE(daemon::daemon_answers(s.daemon.home()));
  s.take_systemctl_calls();
  auto stopped = stop_service(s.paths(), kLongWaits);
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_NE(s.take_systemctl_calls().find("systemctl --user disable --now corvaneld\n"), std::string::npos);
  EXPECT_FALSE(daemon::daemon_answers(s.daemon.home()));
  EXPECT_FALSE(std::filesystem::exists(s.unit()));
  EXPECT_EQ(installed_service_program(s.paths()), std::nullopt);

  // A unit that cannot be taken away is the failure, named by its path.
  std::filesystem::create_directories(s.unit() / "held");
  auto refused = stop_service(s.paths(), kShortWaits);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind(s.unit().string() + ": ", 0), 0u) << refused.error().message;
}

TEST(DaemonService, WhichProgramTheInstalledServiceRuns) {
  ServiceHome s;
  EXPECT_EQ(installed_service_program(s.paths()), std::nullopt);
  EXPECT_FALSE(service_runs_our_copy(s.paths()));
  struct Case {
    std::filesystem::path program;
    bool ours;
  };
  const std::filesystem::path home = s.daemon.home();
  const Case cases[] = {
      {home / "bin" / "corvaneld", true},
      {home.string() + "/bin//corvaneld", true},
      {home.string() + "/./bin/corvaneld", true},
      {"/opt/Corvanel/corvaneld", false},
      {home / "bin" / "corvanel", false},
      {home / "other" / ".." / "bin" / "corvaneld", false},
  };
  for (const Case& c : cases) {
    auto unit = daemon::service_file_of(s.paths(), c.program);
    ASSERT_TRUE(unit);
    write_file(unit->path, unit->text);
    EXPECT_EQ(installed_service_program(s.paths()), c.program.string());
    EXPECT_EQ(service_runs_our_copy(s.paths()), c.ours) << c.program;
  }
}

TEST(DaemonService, LocalStartRunsThePlacingJob) {
  ServiceHome s;
  OneAtATime one;
  PlaceAndStart job(s.app(), kLongWaits);
  boost::asio::io_context io;
  auto started = base::testing::run_until_done(io, local_start(one, job));
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_TRUE(daemon::daemon_answers(s.daemon.home()));
  EXPECT_TRUE(service_runs_our_copy(s.paths()));

  PlaceAndStart without(SetupError{SetupError::Copy{"the app has no folder"}});
  auto refused = base::testing::run_until_done(io, local_start(one, without));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the app has no folder");
}

}  // namespace
}  // namespace corvanel::desktop

namespace corvanel::desktop {
namespace {

device::Seen daemon_at(std::string version) {
  return device::Seen{{}, device::Local{.version = std::move(version)}};
}

TEST(VersionGate, RenewsOnlyAnOlderDaemonThatRunsOurCopy) {
  struct Case {
    std::string name;
    device::LocalStatus first;
    bool ours;
    bool held;
    std::string calls;
  };
  const std::string start_calls =
      "systemctl --user daemon-reload\n"
      "systemctl --user stop corvaneld\n"
      "systemctl --user enable --now corvaneld\n";
  const std::vector<Case> cases = {
      {"older and ours", device::Local{.version = "0.1.3"}, true, false, start_calls},
      {"older, elsewhere", device::Local{.version = "0.1.3"}, false, false, ""},
      {"the same", device::Local{.version = "0.1.4"}, true, false, ""},
      {"newer", device::Local{.version = "0.2.0"}, true, false, ""},
      {"not a number", device::Local{.version = "0.1.3-dev"}, true, false, ""},
      {"unreadable", device::LocalUnreadable{}, true, false, ""},
      {"another set-up runs", device::Local{.version = "0.1.3"}, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceHome s;
    ASSERT_TRUE(place_and_start_daemon(s.app(), kLongWaits));
    if (!c.ours) {
      auto unit = daemon::service_file_of(s.paths(), "/opt/other/corvaneld");
      write_file(unit->path, unit->text);
    }
    s.take_calls();
    OneAtATime one;
    std::optional<OneAtATime::Guard> other;
    if (c.held) other = one.take();
    auto [sender, receiver] = base::make_watch(device::Seen{{}, c.first});
    boost::asio::io_context io;
    // It ends after its one decision.
    base::testing::run_until_done(io, version_gate(receiver, s.paths(), one, s.app(), kLongWaits));
    EXPECT_EQ(s.take_systemctl_calls(), c.calls);
    if (!c.held) {
      EXPECT_TRUE(one.take());
    }
  }
}

TEST(VersionGate, AFailedRenewalIsOneLineOnStandardError) {
  ServiceHome s;
  ASSERT_TRUE(place_and_start_daemon(s.app(), kLongWaits));
  std::filesystem::remove(s.app() / "tmux");
  OneAtATime one;
  auto [sender, receiver] = base::make_watch(daemon_at("0.1.3"));
  daemon::testing::CapturedStderr err;
  boost::asio::io_context io;
  base::testing::run_until_done(io, version_gate(receiver, s.paths(), one, s.app(), kLongWaits));
  EXPECT_EQ(err.so_far(), "corvaneld could not be updated: tmux cannot be taken from the app: No such file or directory\n");
  // A gate that closes before any daemon was seen does nothing.
  auto [closing, waiting] = base::make_watch(device::Seen{});
  { auto gone = std::move(closing); }
  base::testing::run_until_done(io, version_gate(waiting, s.paths(), one, s.app(), kLongWaits));
}

}  // namespace
}  // namespace corvanel::desktop
