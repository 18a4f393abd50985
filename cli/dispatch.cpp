#include "cli/dispatch.hpp"

#include "cli/attach_command.hpp"
#include "cli/claude_statusline.hpp"
#include "cli/device_commands.hpp"
#include "cli/hook_command.hpp"
#include "cli/join_command.hpp"
#include "cli/output.hpp"
#include "cli/pair_command.hpp"
#include "corvanel/version.hpp"
#include "daemon/host/config.hpp"

namespace corvanel::cli {

const std::string_view kUsage =
    "usage:\n"
    "  corvanel pair [--ttl <seconds>] [--no-qr]  show a code (QR) that adds one new device to this computer\n"
    "  corvanel join '<code>' [--name <device name>] [--profile <file>]\n"
    "                                            use such a code from this machine, as the phone app does\n"
    "                                            (development); remembers the computer in the profile file\n"
    "  corvanel device add <name> <public key>   allow a device to connect to this computer\n"
    "  corvanel device list\n"
    "  corvanel device remove <public key>\n"
    "  corvanel keygen [file]                    make a device key (for `corvanel attach`); prints its public key\n"
    "  corvanel attach <connection> --list | --new <shell|codex|opencode|claude> [--cwd <remote directory>] | --term "
    "<id>\n"
    "                                            use the terminals of a computer from this machine, as a\n"
    "                                            phone would (development). New terminals start in the\n"
    "                                            remote user's home directory unless --cwd is given.\n"
    "                                            <connection> is one of\n"
    "                                              --profile <file>\n"
    "                                                  a computer paired with `corvanel join`\n"
    "                                              --ssh <user@host> [--remote-corvaneld <path>]\n"
    "                                                  over SSH; nothing to set up on the computer but\n"
    "                                                  the corvaneld binary\n"
    "                                              --via '<command>'\n"
    "                                                  any command that ends up running `corvaneld stdio`\n"
    "                                              --relay <url> --host <id> --host-key <hex>\n"
    "                                              --dial-token <token> --device-key <file>\n"
    "  corvanel hook <agent>                     (called by agents) report a hook event to corvaneld\n"
    "  corvanel --version\n";

namespace {

constexpr int kUsageStatus = 2;

int usage() {
  write_stderr(kUsage);
  return kUsageStatus;
}

int finish(const Result<void>& outcome) {
  if (outcome) return 0;
  write_stderr("corvanel: " + outcome.error().message + "\n");
  return 1;
}

// The device commands refuse on a team computer before their own words are
// looked at; nullopt means the words fit no device command.
std::optional<Result<void>> device_command(const std::vector<std::string>& args) {
  auto paths = daemon::resolve_paths();
  auto config = daemon::load_config_if_present(paths);
  if (!config) return Result<void>(config.error());
  if (*config && (*config)->team_id) {
    return Result<void>(fail("team computers use team membership; manage access on the team's account page"));
  }
  std::size_t n = args.size();
  if (n == 2 && args[1] == "list") return device_list(paths);
  if (n == 3 && args[1] == "remove") return device_remove(paths, args[2]);
  if (n == 4 && args[1] == "add") return device_add(paths, args[2], args[3]);
  return std::nullopt;
}

}  // namespace

int run_cli(const std::vector<std::string>& args) {
  std::size_t n = args.size();
  if (n >= 1 && args[0] == "hook") {
    hook_command(args);
    return 0;
  }
  if (n == 0) return usage();
  const std::string& word = args[0];
  if (word == "device") {
    auto outcome = device_command(args);
    if (!outcome) return usage();
    return finish(*outcome);
  }
  if (n == 1 && word == "claude-statusline") return status_line_check() ? 0 : 1;
  if (word == "pair") return finish(pair_command(args));
  if (word == "keygen") {
    if (n == 1) return finish(keygen_command(std::nullopt));
    if (n == 2) return finish(keygen_command(args[1]));
    return usage();
  }
  if (word == "join") return finish(join_command(args));
  if (word == "attach") return finish(attach_command(args));
  if (n == 1 && word == "--version") {
    auto written = write_stdout(std::string("corvanel ") + kVersion + "\n");
    return finish(written);
  }
  return usage();
}

}  // namespace corvanel::cli
