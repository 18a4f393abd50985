// Stop and quit over a real service: the real corvaneld started through the
// fake systemctl of tests/support/service-fakes, and removed (or not) by
// the real stop_service.

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "desktop/src/enable/daemon_service.hpp"
#include "desktop/src/enable/tests/service_home.hpp"
#include "desktop/src/main/stop_and_quit.hpp"

namespace corvanel::desktop {
namespace {

namespace fs = std::filesystem;
using daemon::testing::ScopedEnv;
using daemon::testing::write_file;
using testing::kLongWaits;
using testing::ServiceHome;
using Dialog = std::pair<std::string, std::string>;

TEST(StopAndQuit, RefusedWhileAStepRunsOrTheRemovalFailsElseQuits) {
  ScopedEnv english("CORVANEL_LANG", "en");
  struct Case {
    const char* name;
    bool step_runs;
    bool removal_fails;
    std::vector<Dialog> dialogs;
    bool quits;
    // Whether the daemon answers afterwards; none: as the failed removal left it.
    std::optional<bool> daemon_stays;
  };
  const Case cases[] = {
      {"a set-up step runs", true, false, {{"Corvanel is busy setting up", "Wait for it to finish, then try again."}},
       false, true},
      // The service manager's file cannot be taken away: a folder with a file
      // in it stands in its place.
      {"the removal fails", false, true, {{"The service could not be stopped", "<unit>"}}, false, std::nullopt},
      {"stopped", false, false, {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceHome s;
    ASSERT_TRUE(place_and_start_daemon(s.app(), kLongWaits));
    ASSERT_TRUE(daemon::daemon_answers(s.daemon.home()));
    if (c.removal_fails) {
      fs::remove(s.unit());
      fs::create_directories(s.unit());
      write_file(s.unit() / "kept", "");
    }
    (void)s.take_systemctl_calls();
    OneAtATime one;
    Quitting quitting;
    std::optional<OneAtATime::Guard> step;
    if (c.step_runs) step = one.take();
    std::vector<Dialog> dialogs;
    int exits = 0;
    stop_service_and_quit(StopAndQuit{.one = one,
                                      .quitting = quitting,
                                      .stop = [&] { return stop_service(s.paths(), kLongWaits); },
                                      .show_error = [&](std::string title, std::string text) {
                                        dialogs.emplace_back(std::move(title), std::move(text));
                                      },
                                      .exit = [&] { ++exits; }});
    std::vector<Dialog> wanted = c.dialogs;
    for (auto& [title, text] : wanted) {
      if (text == "<unit>") text = s.unit().string() + ": Directory not empty";
    }
    EXPECT_EQ(dialogs, wanted);
    EXPECT_EQ(quitting.is_set(), c.quits);
    EXPECT_EQ(exits, c.quits ? 1 : 0);
    // The step keeps its guard; otherwise it was given back.
    EXPECT_EQ(one.take().has_value(), !c.step_runs);
    EXPECT_EQ(s.take_systemctl_calls().empty(), c.step_runs);
    if (c.daemon_stays) {
      EXPECT_EQ(daemon::daemon_answers(s.daemon.home()), *c.daemon_stays);
    }
    if (c.removal_fails) fs::remove_all(s.unit());
    if (c.daemon_stays != false) {
      EXPECT_TRUE(stop_service(s.paths(), kLongWaits));
    }
  }
}

}  // namespace
}  // namespace corvanel::desktop
