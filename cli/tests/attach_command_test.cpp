// The words of `corvanel attach` turned into a way and a mode.
#include "cli/attach_command.hpp"

#include <gtest/gtest.h>

#include "cli/client_profile.hpp"
#include "cli/tests/tool_fixture.hpp"
#include "core/hex.hpp"

namespace corvanel::cli::testing {
namespace {

std::string command_of(const std::vector<std::string>& words, const std::string& ssh = "ssh") {
  auto choice = choose_attach(words, ssh);
  if (!choice) return "error: " + choice.error().message;
  if (auto* way = std::get_if<CommandWay>(&choice->connection)) return way->command;
  const auto& relay = std::get<RelayWay>(choice->connection);
  return "relay " + relay.relay + " " + relay.host_id + " " + relay.dial_token + " host " + hex::encode(relay.host_key) +
         " device " + hex::encode(relay.device_key);
}

TEST(AttachCommand, BuildsTheSshCommand) {
  EXPECT_EQ(command_of({"attach", "--ssh", "box", "--list"}),
            "ssh -T -o BatchMode=yes 'box' 'exec \"${SHELL:-/bin/sh}\" -lc '\\''exec corvaneld stdio'\\'''");
  EXPECT_EQ(command_of({"attach", "--list", "--ssh", "box", "--remote-corvaneld", "/opt/bin/corvaneld"}, "ssh -p 2222"),
            "ssh -p 2222 -T -o BatchMode=yes 'box' 'exec \"${SHELL:-/bin/sh}\" -lc '\\''exec /opt/bin/corvaneld "
            "stdio'\\'''");
}

TEST(AttachCommand, ChoosesTheWayAndReportsWrongUse) {
  TempHome home;
  std::filesystem::create_directories(home.root());
  std::string good_key = (home.root() / "good.key").string();
  std::string bad_key = (home.root() / "bad.key").string();
  write_file(good_key, std::string(64, 'a') + "\n");
  write_file(bad_key, "not a key\n");
  std::string missing_key = (home.root() / "none.key").string();
  std::string profile = (home.root() / "client.json").string();
  ClientProfile saved{"ws://127.0.0.1:9", "h-1", "tok", {}, {}};
  saved.device_key.fill(0xdd);
  saved.host_key.fill(0xcc);
  ASSERT_TRUE(write_profile(profile, saved, "box").ok());
  const std::string give_one =
      "error: give one of --term <id>, --list or --new <shell|codex|opencode|claude> [--cwd <remote directory>] (see "
      "`corvanel` for usage)";
  struct Case {
    std::vector<std::string> words;
    std::string expected;
  };
  const Case cases[] = {
      {{"attach", "--ssh", "-p", "--list"}, "error: --ssh takes user@host"},
      {{"attach", "--list", "--ssh"}, "error: --device-key is required (see `corvanel` for usage)"},
      {{"attach", "--ssh", "box", "--profile", "p", "--list"}, "ssh -T -o BatchMode=yes 'box' 'exec \"${SHELL:-/bin/sh}\" -lc '\\''exec corvaneld stdio'\\'''"},
      {{"attach", "--profile", "p", "--via", "run it", "--list"}, "run it"},
      {{"attach", "--list"}, "error: --device-key is required (see `corvanel` for usage)"},
      {{"attach", "--device-key", missing_key, "--list"}, "error: " + missing_key + ": No such file or directory"},
      {{"attach", "--device-key", bad_key, "--list"}, "error: " + bad_key + " is not a device key"},
      {{"attach", "--device-key", good_key, "--list"}, "error: --relay is required (see `corvanel` for usage)"},
      {{"attach", "--device-key", good_key, "--relay", "wss://r", "--host", "h", "--dial-token", "d", "--host-key",
        std::string(63, 'a'), "--list"},
       "error: --host-key is 64 hex characters"},
      {{"attach", "--device-key", good_key, "--relay", "wss://r", "--host", "h", "--dial-token", "d", "--host-key",
        std::string(64, 'B'), "--list"},
       "relay wss://r h d host " + std::string(64, 'b') + " device " + std::string(64, 'a')},
      {{"attach", "--device-key", good_key, "--host-key", std::string(64, 'b'), "--dial-token", "d", "--relay",
        "wss://r", "--list"},
       "error: --host is required (see `corvanel` for usage)"},
      {{"attach", "--profile", missing_key, "--list"},
       "error: " + missing_key + ": No such file or directory (pair first: `corvanel join <code>`)"},
      {{"attach", "--profile", profile, "--new", "shell"},
       "relay ws://127.0.0.1:9 h-1 tok host " + std::string(64, 'c') + " device " + std::string(64, 'd')},
      {{"attach", "--profile", profile}, give_one},
      {{"attach", "--profile", bad_key, "--term"}, "error: " + bad_key + ": expected ident at line 1 column 2"},
      {{"attach", "--via", "x"}, give_one},
      {{"attach", "--via", "x", "--new", "claude", "--cwd", "--list"}, "error: --cwd can only be used with --new"},
      {{"attach", "--via", "x", "--term", "7", "--new", "shell", "--cwd", "/"}, "error: --cwd can only be used with --new"},
      {{"attach", "--via", "x", "--new", "claude", "--cwd"}, "error: --cwd requires a directory on the remote computer"},
      {{"attach", "--via", "x", "--new", "claude", "--cwd", ""}, "error: --cwd requires a directory on the remote computer"},
      {{"attach", "--via", "x", "--new", "claude", "--cwd", "--x"}, "error: --cwd requires a directory on the remote computer"},
      {{"attach", "--via", "x", "--new", "claude", "--cwd", "-"}, "x"},
      {{"attach", "--via", "x", "--term", "7", "--new", "shell"}, "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_of(c.words), c.expected) << ::testing::PrintToString(c.words);

  auto mode = choose_attach({"attach", "--via", "x", "--new", "codex", "--cwd", "/srv/app"}, "ssh");
  ASSERT_TRUE(mode.ok());
  EXPECT_EQ(mode->mode.new_kind, "codex");
  EXPECT_EQ(mode->mode.cwd, "/srv/app");
  EXPECT_FALSE(mode->mode.list);
  EXPECT_EQ(mode->mode.term, std::nullopt);
}

}  // namespace
}  // namespace corvanel::cli::testing
