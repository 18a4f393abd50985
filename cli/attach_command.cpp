/*
 * Turns the argument words into a connection and a mode, then hands both to run_attach. The
 * connection is chosen first, so when both are wrong its error is the one reported. Options are
 * looked up by their first occurrence, and a word that no lookup asks for has no effect. Choosing
 * may read a profile or a key file, but nothing is connected or started until both choices have
 * succeeded.
 */
#include "cli/attach_command.hpp"

#include <algorithm>
#include <cstdlib>

#include "cli/attach_session.hpp"
#include "cli/client_profile.hpp"
#include "core/hex.hpp"
#include "core/shell_quote.hpp"
#include "core/utf8.hpp"
#include "base/files.hpp"

namespace corvanel::cli {
namespace {

bool has_word(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// An option that is the last word looks the same as one that is absent: `--term` with nothing
// after it gives nullopt and counts as not given.
std::optional<std::string> present(const std::vector<std::string>& words, std::string_view name) {
  auto value = option_value(words, name);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Result<AttachConnection> choose_connection(const std::vector<std::string>& words, const std::string& ssh_program) {
  // The ways are tried in the order --ssh, --via, --profile, relay options. The first one present
  // wins and the options of the others are not read.
  if (auto target = present(words, "--ssh")) {
    // ssh would take a target with a leading dash as an option of its own. Quoting does not help
    // there, since it only protects the word from the shell.
    if (target->starts_with("-")) return fail("--ssh takes user@host");
    std::string remote = present(words, "--remote-corvaneld").value_or("corvaneld");
    std::string inner = "exec " + remote + " stdio";
    // Quoted once for each shell that takes it apart: the local /bin/sh removes the outer quotes
    // added below, the remote shell expands SHELL and removes the inner ones. The -l makes a login
    // shell, so corvaneld is found through the PATH that the user's profile sets.
    std::string shell = "exec \"${SHELL:-/bin/sh}\" -lc " + shell_quote(inner);
    // The protocol runs over ssh's standard input and output, so -T asks for no remote terminal
    // that could alter the bytes, and BatchMode=yes makes ssh fail instead of asking for a
    // password.
    return AttachConnection(CommandWay{ssh_program + " -T -o BatchMode=yes " + shell_quote(*target) + " " + shell_quote(shell)});
  }
  if (auto command = present(words, "--via")) return AttachConnection(CommandWay{*command});
  if (auto file = present(words, "--profile")) {
    auto profile = read_profile(*file);
    if (!profile) return profile.error();
    return AttachConnection(
        RelayWay{profile->relay, profile->host_id, profile->dial_token, profile->host_key, profile->device_key});
  }
  auto key_file = option_value(words, "--device-key");
  if (!key_file) return key_file.error();
  auto read = base::read_text_file(*key_file);
  if (!read.ok()) return fail(*key_file + ": " + read.reason);
  auto device_key = hex::decode_key(read.text);
  if (!device_key) return fail(*key_file + " is not a device key");
  RelayWay way;
  way.device_key = *device_key;
  // Ties each option to the field it fills; the first one missing in this order is the one named
  // in the error.
  for (auto [name, value] : {std::pair{"--relay", &way.relay}, std::pair{"--host", &way.host_id},
                             std::pair{"--dial-token", &way.dial_token}}) {
    auto given = option_value(words, name);
    if (!given) return given.error();
    *value = std::move(*given);
  }
  auto host_key_text = option_value(words, "--host-key");
  if (!host_key_text) return host_key_text.error();
  auto host_key = hex::decode_key(*host_key_text);
  if (!host_key) return fail("--host-key is 64 hex characters");
  way.host_key = *host_key;
  return AttachConnection(std::move(way));
}

Result<AttachMode> choose_mode(const std::vector<std::string>& words) {
  AttachMode mode;
  mode.term = present(words, "--term");
  mode.list = has_word(words, "--list");
  mode.new_kind = present(words, "--new");
  auto cwd = std::find(words.begin(), words.end(), "--cwd");
  // Searched for directly and not through present(), so that a trailing `--cwd` is reported
  // instead of counting as not given.
  if (cwd != words.end()) {
    if (!mode.new_kind || mode.term || mode.list) return fail("--cwd can only be used with --new");
    // With `--new shell --cwd --via x` the next word is another option, so this fails instead of
    // taking "--via" as the directory.
    if (cwd + 1 == words.end() || (cwd + 1)->empty() || ((cwd + 1)->size() > 1 && (cwd + 1)->starts_with("--"))) {
      return fail("--cwd requires a directory on the remote computer");
    }
    mode.cwd = *(cwd + 1);
  }
  if (!mode.list && !mode.term && !mode.new_kind) {
    return fail(
        "give one of --term <id>, --list or --new <shell|codex|opencode|claude> [--cwd <remote directory>] (see "
        "`corvanel` for usage)");
  }
  return mode;
}

}  // namespace

Result<std::string> option_value(const std::vector<std::string>& words, std::string_view name) {
  auto found = std::find(words.begin(), words.end(), name);
  if (found == words.end() || found + 1 == words.end()) {
    return fail(std::string(name) + " is required (see `corvanel` for usage)");
  }
  return *(found + 1);
}

Result<AttachChoice> choose_attach(const std::vector<std::string>& words, const std::string& ssh_program) {
  auto connection = choose_connection(words, ssh_program);
  if (!connection) return connection.error();
  auto mode = choose_mode(words);
  if (!mode) return mode.error();
  return AttachChoice{std::move(*connection), std::move(*mode)};
}

Result<void> attach_command(const std::vector<std::string>& words) {
  const char* ssh = std::getenv("CORVANEL_SSH");
  // A value that is not valid UTF-8 counts as unset. The text goes into the shell command
  // unquoted, so it may carry arguments, as in `ssh -p 2222`.
  std::string ssh_program = ssh && utf8::is_valid(std::string_view(ssh)) ? ssh : "ssh";
  auto choice = choose_attach(words, ssh_program);
  if (!choice) return choice.error();
  return run_attach(choice->connection, choice->mode);
}

}  // namespace corvanel::cli
