// The agents this computer has, as a login shell of the person's finds
// them: the names looked up on the PATH the shell reports, and a shell that
// hangs given up on at the limit with nothing of its process group left.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "base/tests/run_until_done.hpp"
#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/enable/agents_here.hpp"

namespace corvanel::desktop {
namespace {

namespace fs = std::filesystem;
using daemon::testing::read_file;
using daemon::testing::ScopedEnv;
using daemon::testing::TempHome;

const std::string kFakes = AGENT_FAKES;

std::vector<std::string> probe(std::chrono::milliseconds limit) {
  boost::asio::io_context io;
  return base::testing::run_until_done(io, agents_here(limit));
}

// The processes of the group that have not ended (a zombie has ended).
int live_members(pid_t group) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (name) state ppid pgrp ...: the name may hold blanks, so read after its ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0, pgrp = 0;
    rest >> state >> parent >> pgrp;
    if (pgrp == group && state != 'Z' && state != 'X') ++count;
  }
  return count;
}

TEST(AgentsHere, TheAgentsOnTheShellsPath) {
  ScopedEnv shell("SHELL", kFakes + "/keeping-shell");
  ScopedEnv path("PATH", kFakes + "/bin:/usr/bin:/bin");
  // opencode is there but cannot be run.
  const auto found = probe(20s);
  EXPECT_EQ(found, std::vector<std::string>{"codex"});
  EXPECT_EQ(boost::json::serialize(agents_json(found)), R"(["codex"])");
  EXPECT_EQ(boost::json::serialize(agents_json({})), "[]");
}

TEST(AgentsHere, AShellThatHangsGivesNoneAtTheLimitAndLeavesNothingOfItsGroup) {
  TempHome home;
  fs::create_directories(home.root());
  const fs::path pgid_file = home.root() / "pgid";
  ScopedEnv shell("SHELL", kFakes + "/hanging-shell");
  ScopedEnv path("PATH", kFakes + "/bin:/usr/bin:/bin");
  ScopedEnv note("CORVANEL_TEST_PGID_FILE", pgid_file.string());
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(probe(1s), std::vector<std::string>{});
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, 1s);
  // The limit, the second between SIGTERM and SIGKILL, and room for a loaded machine.
  EXPECT_LT(took, 15s);
  const std::string text = read_file(pgid_file);
  ASSERT_FALSE(text.empty());
  const pid_t group = std::stoi(text);
  // The count sees a live group: this test's own.
  ASSERT_GE(live_members(::getpgrp()), 1);
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (live_members(group) != 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(live_members(group), 0);
}

TEST(AgentsHere, AShellThatCannotStartGivesNone) {
  ScopedEnv shell("SHELL", kFakes + "/no-such-shell");
  EXPECT_EQ(probe(20s), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvanel::desktop
