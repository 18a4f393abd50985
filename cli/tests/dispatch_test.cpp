// The command line as a person meets it: the usage text, exit statuses and
// the refusals that come before any command runs.
#include <gtest/gtest.h>

#include "cli/tests/tool_fixture.hpp"

namespace corvanel::cli::testing {
namespace {

// Runs the tool with many shapes of command line and checks its exit status and both output
// streams. The expected usage text is put together from indented lines, so indented(2, "x") gives
// two blanks, the x and a newline, and both the byte-for-byte test and the status table compare
// against it. In the table, status 2 goes with the usage text, 1 with a command's own error and 0
// with a normal end. The last two tests cover refusals that come from the configuration.
std::string indented(int blanks, const std::string& text) { return std::string(blanks, ' ') + text + "\n"; }

// Built line by line from the indentation rules, not copied from the code.
std::string expected_usage() {
  std::string u = "usage:\n";
  u += indented(2, "corvanel pair [--ttl <seconds>] [--no-qr]  show a code (QR) that adds one new device to this computer");
  u += indented(2, "corvanel join '<code>' [--name <device name>] [--profile <file>]");
  // Descriptions start at column 44. `corvanel device add <name> <public key>` has 39 characters,
  // which with the indent of 2 and 3 blanks makes 44. A command too long for that puts its
  // description on the next lines at the same column.
  u += indented(44, "use such a code from this machine, as the phone app does");
  u += indented(44, "(development); remembers the computer in the profile file");
  u += indented(2, "corvanel device add <name> <public key>   allow a device to connect to this computer");
  u += indented(2, "corvanel device list");
  u += indented(2, "corvanel device remove <public key>");
  u += indented(2, "corvanel keygen [file]                    make a device key (for `corvanel attach`); prints its public key");
  u += indented(2, "corvanel attach <connection> --list | --new <shell|codex|opencode|claude> [--cwd <remote directory>] | --term <id>");
  u += indented(44, "use the terminals of a computer from this machine, as a");
  u += indented(44, "phone would (development). New terminals start in the");
  u += indented(44, "remote user's home directory unless --cwd is given.");
  u += indented(44, "<connection> is one of");
  // Below attach the depth shows the structure: each way to connect stands at 46 and its
  // explanation at 50.
  u += indented(46, "--profile <file>");
  u += indented(50, "a computer paired with `corvanel join`");
  u += indented(46, "--ssh <user@host> [--remote-corvaneld <path>]");
  u += indented(50, "over SSH; nothing to set up on the computer but");
  u += indented(50, "the corvaneld binary");
  u += indented(46, "--via '<command>'");
  u += indented(50, "any command that ends up running `corvaneld stdio`");
  u += indented(46, "--relay <url> --host <id> --host-key <hex>");
  u += indented(46, "--dial-token <token> --device-key <file>");
  u += indented(2, "corvanel hook <agent>                     (called by agents) report a hook event to corvaneld");
  u += indented(2, "corvanel --version");
  return u;
}

TEST(Dispatch, UsageTextByteForByte) {
  TempHome home;
  auto run = run_tool(home, {});
  EXPECT_EQ(run.status, 2);
  // The usage text goes to stderr, so a pipe that reads the tool's output gets nothing from a
  // wrong call.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, expected_usage());
  // The size is a check of its own: a slip made alike in the tool and in the lines above would
  // pass the comparison but not this.
  EXPECT_EQ(run.err.size(), 1987u);
}

struct StatusCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  // If true, stderr must be exactly the usage text. If false, it only must not contain "usage:"
  // followed by a newline, so a one-line "usage: corvanel join ..." error still fits.
  bool usage;
};

TEST(Dispatch, ExitStatusesByShape) {
  // Command words are case-sensitive, so "Pair" is unknown. Extra or missing words give status 2
  // for keygen and device, while hook ends quietly with 0 even without an agent name.
  const StatusCase cases[] = {
      {{}, 2, "", true},
      {{"--version"}, 0, "corvanel 0.1.4\n", false},
      {{"--version", "x"}, 2, "", true},
      {{"Pair"}, 2, "", true},
      {{"frobnicate"}, 2, "", true},
      {{"keygen", "a", "b"}, 2, "", true},
      {{"device"}, 2, "", true},
      {{"device", "list", "x"}, 2, "", true},
      {{"device", "add", "name"}, 2, "", true},
      {{"device", "remove"}, 2, "", true},
      {{"device", "list"}, 0, "no devices\n", false},
      {{"hook"}, 0, "", false},
      {{"hook", "claude"}, 0, "", false},
      // The status-line check takes no words (its answers: claude_statusline_test).
      {{"claude-statusline", "x"}, 2, "", true},
      // Commands that find their own wrong use report it as a command error.
      {{"join"}, 1, "", false},
      {{"attach", "--list"}, 1, "", false},
  };
  for (const auto& c : cases) {
    // A new home for each case, so that "no devices" cannot depend on what an earlier case left
    // behind.
    TempHome home;
    auto run = run_tool(home, c.args);
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(run.status, c.status) << shown;
    EXPECT_EQ(run.out, c.out) << shown;
    if (c.usage) {
      EXPECT_EQ(run.err, expected_usage()) << shown;
    } else {
      EXPECT_EQ(run.err.find("usage:\n"), std::string::npos) << shown;
    }
  }
}

TEST(Dispatch, DeviceCommandsRefuseOnATeamComputerBeforeTheirWords) {
  TempHome home;
  write_config(home, R"({"relay":"wss://r","host_id":"h","host_token":"t","team_id":"team-1"})");
  // "bogus" is no device command and would otherwise bring up the usage text. Getting the team
  // message for it proves that the configuration is looked at first.
  for (std::vector<std::string> args : {std::vector<std::string>{"device", "list"}, {"device", "bogus"}}) {
    auto run = run_tool(home, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "corvanel: team computers use team membership; manage access on the team's account page\n");
  }
}

TEST(Dispatch, AnUnreadableConfigurationIsACommandError) {
  TempHome home;
  // A folder in place of the file makes reading fail even for root, whom file permissions would
  // not stop.
  std::filesystem::create_directories(home.file("config.json"));
  auto run = run_tool(home, {"device", "list"});
  EXPECT_EQ(run.status, 1);
  // Only the start is compared; the whole message is shown if that fails.
  EXPECT_TRUE(run.err.starts_with("corvanel: cannot read ")) << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace corvanel::cli::testing
