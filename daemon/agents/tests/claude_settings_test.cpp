// Claude Code's settings files (golden copies beside this test) and its
// start command, run through /bin/sh with stand-ins for `corvanel` and
// `claude` that report what they were given.
#include "daemon/agents/claude/settings.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/process.hpp"
#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using testing::read_file;
using testing::TempHome;

const std::string kGolden = GOLDEN_DIR;

void write_script(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of this statement, so the script is
  // complete before it is made executable and run.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(ClaudeSettings, FilesMatchTheGoldenCopies) {
  TempHome home;
  // The apostrophe makes the golden comparison cover shell quoting of the tool's path as well.
  std::filesystem::path tool = "/opt/it's/corvanel";
  auto written = write_claude_settings(home.paths(), tool);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, home.paths().home / "hooks" / "claude.json");
  EXPECT_EQ(read_file(*written), read_file(kGolden + "/claude.json"));
  EXPECT_EQ(read_file(home.paths().home / "hooks" / "claude-context.json"), read_file(kGolden + "/claude-context.json"));
  EXPECT_EQ(testing::mode_of(*written), 0600u);
  EXPECT_EQ(testing::mode_of(home.paths().home / "hooks"), 0700u);
}

TEST(ClaudeSettings, PathThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  // The byte 0xff cannot occur in UTF-8, so it comes out as U+FFFD. The slash after it also ends
  // the hex escape, which would otherwise take in the c of corvanel.
  auto setting = claude_status_line_setting(std::filesystem::path("/opt/\xff/corvanel"));
  EXPECT_EQ(setting.at("command").as_string(), "'/opt/\uFFFD/corvanel' hook claude-context");
}

TEST(ClaudeSettings, FailureOnTheFirstFileLeavesTheSecondAsItWas) {
  TempHome home;
  std::filesystem::create_directories(home.paths().home / "hooks" / "claude.json");  // a folder in the way
  std::ofstream(home.paths().home / "hooks" / "claude-context.json") << "old";
  auto written = write_claude_settings(home.paths(), "/usr/bin/corvanel");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find("claude.json"), std::string::npos);
  // The old text survives because claude.json is written first and its failure ends the call.
  EXPECT_EQ(read_file(home.paths().home / "hooks" / "claude-context.json"), "old");
}

struct StartRun {
  std::string claude_args;  // one argument a line
  std::string err;
};

// Runs the start command with `options` appended, the way a new pane runs
// it, with a status-line check that exits `check`.
StartRun run_start(const TempHome& home, int check, const std::string& options) {
  std::filesystem::path tool = home.root() / "bin's" / "corvanel";
  // A first argument other than claude-statusline exits 9, so a command that asks for the wrong
  // check cannot pass for a free status line.
  write_script(tool, "[ \"$1\" = claude-statusline ] || exit 9\nexit " + std::to_string(check) + "\n");
  std::filesystem::path claude = home.root() / "path" / "claude";
  write_script(claude, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
  auto settings = write_claude_settings(home.paths(), tool);
  EXPECT_TRUE(settings);
  base::ProcessSpec plan{
      .argv = {"/bin/sh", "-c", claude_start_command(*settings, tool) + options},
      .env_mode = base::ProcessSpec::Replace,
      .env = {{"PATH", (home.root() / "path").string() + ":/usr/bin:/bin"}},
      .time_limit = std::chrono::seconds(30),
  };
  auto ran = base::run_process_blocking(plan);
  EXPECT_TRUE(ran.ok());
  if (!ran) return {};
  EXPECT_EQ(ran->exit_code, 0);
  return {ran->stdout_bytes, ran->stderr_bytes};
}

TEST(ClaudeStartCommand, FreeStatusLineSelectsTheContextSettings) {
  TempHome home;
  auto run = run_start(home, 0, "");
  // The command was built from the path of claude.json, yet claude receives the file beside it:
  // the choice falls when the shell runs the check, not when the command is built.
  EXPECT_EQ(run.claude_args, "--settings\n" + (home.paths().home / "hooks" / "claude-context.json").string() + "\n");
  EXPECT_EQ(run.err, "");
}

TEST(ClaudeStartCommand, BusyStatusLineSelectsHooksOnlyAndSaysSo) {
  TempHome home;
  auto run = run_start(home, 1, " --model 'opus x' --permission-mode plan");
  // The quoted `opus x` stays one argument, and the appended options follow --settings in their
  // own order.
  EXPECT_EQ(run.claude_args, "--settings\n" + (home.paths().home / "hooks" / "claude.json").string() +
                                 "\n--model\nopus x\n--permission-mode\nplan\n");
  EXPECT_EQ(run.err, std::string(kStatusLineNotice) + "\n");
}

TEST(ClaudeStartCommand, InstallerWritesTheFilesAndGivesTheCommand) {
  TempHome home;
  AgentInstaller installer = claude_installer();
  EXPECT_EQ(installer.name, "claude");
  EXPECT_TRUE(installer.needs_tool);
  auto command = installer.install(home.paths(), std::filesystem::path("/usr/bin/corvanel"));
  ASSERT_TRUE(command);
  EXPECT_EQ(*command, claude_start_command(home.paths().home / "hooks" / "claude.json", "/usr/bin/corvanel"));
  EXPECT_TRUE(std::filesystem::exists(home.paths().home / "hooks" / "claude-context.json"));
}

}  // namespace
}  // namespace corvanel::daemon
