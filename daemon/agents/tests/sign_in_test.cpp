// Agent sign-in: the signed-in checks (Codex's auth.json, Claude Code's
// `claude auth status` through a stand-in login shell and the stand-in
// claude of tests/support), and the readings of the sign-in screen.
#include "daemon/agents/sign_in.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <fstream>

#include "base/clock.hpp"
#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using testing::TempHome;

const std::string kFakeClaude = FIXTURES_DIR;

// Runs the check to its end on an io_context of its own. run() returns once the coroutine has
// finished, so done.get() finds the result ready and rethrows whatever the coroutine threw, and
// `clock` outlives the coroutine that uses it. `took` is steady-clock time, so a change of the
// wall clock can't upset it.
bool signed_in(const std::string& agent, const std::filesystem::path& codex, std::uint64_t since,
               std::chrono::steady_clock::duration* took = nullptr) {
  boost::asio::io_context io;
  base::SystemClock clock;
  auto started = std::chrono::steady_clock::now();
  auto done = boost::asio::co_spawn(io, agent_sign_in_status(agent, codex, since, clock), boost::asio::use_future);
  io.run();
  if (took) *took = std::chrono::steady_clock::now() - started;
  return done.get();
}

TEST(AgentSignIn, CodexByTheTimeOfAuthJson) {
  TempHome home;
  std::filesystem::create_directories(home.root() / "codex");
  std::filesystem::path auth = home.root() / "codex" / "auth.json";
  std::ofstream(auth) << "{}";
  // The pairs are access and modification time, each as seconds and nanoseconds: 1000 s is 1000000
  // ms and 5000000 ns adds 5.
  struct timespec times[2] = {{1000, 5000000}, {1000, 5000000}};  // 1000005 ms
  ASSERT_EQ(::utimensat(AT_FDCWD, auth.c_str(), times, 0), 0);
  // A `since` of 0 gives false even though the file is there and newer than 0.
  EXPECT_FALSE(signed_in("codex", home.root() / "codex", 0));
  EXPECT_TRUE(signed_in("codex", home.root() / "codex", 1000004));
  // The file must be strictly newer than `since`: 1000004 passes just above, the equal 1000005
  // does not.
  EXPECT_FALSE(signed_in("codex", home.root() / "codex", 1000005));
  EXPECT_FALSE(signed_in("codex", home.root() / "nowhere", 1));
  EXPECT_FALSE(signed_in("opencode", home.root() / "codex", 1));
}

// The login shell is a stand-in that runs its command with /bin/sh, so the
// stand-in claude is found on PATH.
class ClaudeSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::path shell = home_.root() / "login-shell";
    // The script exits with 9 unless its first argument is exactly -lic, so a check started with
    // other flags would fail the test. $2 is the whole command line as one string.
    std::ofstream(shell) << "#!/bin/sh\n[ \"$1\" = -lic ] || exit 9\nexec /bin/sh -c \"$2\"\n";
    std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
    saved_path_ = std::getenv("PATH");
    ::setenv("SHELL", shell.c_str(), 1);
    ::setenv("PATH", (kFakeClaude + ":" + saved_path_).c_str(), 1);
  }
  // The environment belongs to the whole process, so what SetUp and the tests changed would
  // otherwise reach later tests.
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("SHELL");
    ::unsetenv("FAKE_CLAUDE_AUTH");
  }

  TempHome home_;
  std::string saved_path_;
};

TEST_F(ClaudeSignIn, StatusCommandDecides) {
  ::setenv("FAKE_CLAUDE_AUTH", "in", 1);
  // With `since` 0 the Codex check says no, so a yes here comes from the command's answer and not
  // from a file time.
  EXPECT_TRUE(signed_in("claude", "/", 0));
  ::setenv("FAKE_CLAUDE_AUTH", "out", 1);
  EXPECT_FALSE(signed_in("claude", "/", 0));
}

TEST_F(ClaudeSignIn, AHangingCheckCountsAsNotSignedInAfterSevenSeconds) {
  ::setenv("FAKE_CLAUDE_AUTH", "hang", 1);
  std::chrono::steady_clock::duration took{};
  EXPECT_FALSE(signed_in("claude", "/", 0, &took));
  // The lower bound shows that the false came from waiting out the limit, not from a command that
  // failed at once. The upper one leaves 20 seconds for a slow machine.
  EXPECT_GE(took, kSignInCheckLimit);
  EXPECT_LT(took, kSignInCheckLimit + std::chrono::seconds(20));
}

TEST(SignInScreen, Readings) {
  using Lines = std::vector<std::string>;
  struct Case {
    Lines lines;
    bool ended;
    int status;
    SignInScreen screen;
  };
  // A link counts when its host is a known one or a subdomain of it, without port or user part:
  // console.anthropic.com passes, evilanthropic.com does not. The first good link wins. A code
  // must fill its line in the ABCD-1234 shape. Once the command has ended, link and code are
  // dropped and the status decides, 0 for "in" and 1 for "failed". The paste prompt itself is not
  // taken as what was said, so the last case says nothing.
  const Case cases[] = {
      {{"Open https://console.anthropic.com/oauth?x=1 to sign in", "ABCD-1234", "Paste code here if prompted >"},
       false, 0, {"https://console.anthropic.com/oauth?x=1", "ABCD-1234", true, "ABCD-1234", ""}},
      {{"visit https://evilanthropic.com/x", "code ABCD-1234", "AB-1234", "ABCD-12-34"}, false, 0, {}},
      {{"https://claude.ai", "https://auth.openai.com/codex/device"}, false, 0, {"https://claude.ai", "", false, "", ""}},
      {{"https://chatgpt.com:443/x", "https://user@openai.com/"}, false, 0, {}},
      {{"https://claude.ai/x", "ABCD-1234"}, true, 0, {"", "", false, "", "in"}},
      {{"error: timed out", "Paste code here if prompted >"}, true, 1, {"", "", false, "error: timed out", "failed"}},
      {{"Paste code here if prompted >"}, true, 1, {"", "", false, "", "failed"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_sign_in_screen(c.lines, c.ended, c.status), c.screen) << ::testing::PrintToString(c.lines);
  }
  // What the command said is cut to 300 characters.
  SignInScreen long_said = read_sign_in_screen({std::string(400, 'x')}, true, 2);
  EXPECT_EQ(long_said.said, std::string(300, 'x'));
}

// Spaces around a code are trimmed, but one inside refuses it, as do an empty code and a non-ASCII
// letter. The length limit includes 4000.
TEST(SignInCode, Check) {
  EXPECT_EQ(check_sign_in_code("  abc#123  "), "abc#123");
  EXPECT_EQ(check_sign_in_code("ab c"), std::nullopt);
  EXPECT_EQ(check_sign_in_code(""), std::nullopt);
  EXPECT_EQ(check_sign_in_code(std::string(4000, 'a')), std::string(4000, 'a'));
  EXPECT_EQ(check_sign_in_code(std::string(4001, 'a')), std::nullopt);
  EXPECT_EQ(check_sign_in_code("caf\u00e9"), std::nullopt);
}

}  // namespace
}  // namespace corvanel::daemon
