/*
 * Prepares the codex-live folder, writes the launcher script into it and returns the shell command
 * that runs it. The work on sessions happens later, inside the script: it makes an instance
 * folder, points the terminal's link at the socket in it, starts the server under a watcher and
 * becomes the client once the socket is there. The link is in place before the server listens and
 * stays when the instance is removed, so finding it does not prove that a server answers.
 */
#include "daemon/agents/codex/start_script.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/shell_quote.hpp"
#include "core/utf8.hpp"
#include "base/files.hpp"
#include "base/system_error.hpp"

namespace corvanel::daemon {

namespace fs = std::filesystem;

// The socket path is $CORVANEL_HOME/codex-live/<8 hex>.XXXXXXXX/s: 31 bytes
// past the home, and a Unix socket path holds at most 107.
const std::string_view kCodexStartScript = R"SCRIPT(#!/bin/sh
# Each terminal's interactive Codex talks to its own local Codex server; the
# model command in an ordinary terminal can still persist new defaults.
# The conversation view only uses the thread interface of that server.
set -eu
unset CODEX_INTERNAL_ORIGINATOR_OVERRIDE CODEX_THREAD_ID CODEX_SESSION_ID

version=$(codex --version)
case "$version" in
  "codex-cli 0."*)
    minor=${version#codex-cli 0.}
    minor=${minor%%.*} ;;
  *) minor=0 ;;
esac
case "$minor" in
  "" | *[!0-9]*) minor=0 ;;
esac
if [ "$minor" -lt 179 ]; then
  echo "This Codex version has no verified session controls. Use the terminal to change models." >&2
  exec codex "$@"
fi

# The id names files below: nothing but the daemon's 8 lower-case hex digits.
case "$CORVANEL_TERM" in
  [0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]) ;;
  *) exit 1 ;;
esac

# Reviving a pane reuses its terminal id, sometimes before the previous
# server has exited; a watcher only ever cleans up its own instance.
base="$CORVANEL_HOME/codex-live"
if [ "$(printf '%s' "$base/$CORVANEL_TERM.XXXXXXXX/s" | wc -c)" -gt 107 ]; then
  echo "The corvanel home folder is too long a path for a Codex session socket. Use the terminal to change models." >&2
  exec codex "$@"
fi
instance=$(mktemp -d "$base/$CORVANEL_TERM.XXXXXXXX")
sock="$instance/s"

ln -s "$sock" "$instance/current"
mv -f "$instance/current" "$base/$CORVANEL_TERM.sock"

parent=$$
(
  # Tied to the interactive Codex in the foreground, not to a phone, a
  # daemon connection or a desktop window.
  codex app-server --listen "unix://$sock" </dev/null >/dev/null 2>&1 &
  srv=$!
  cleanup() {
    kill "$srv" 2>/dev/null || true
    wait "$srv" 2>/dev/null || true
    rm -f "$sock"
    rm -rf "$instance" 2>/dev/null || true
  }
  trap cleanup EXIT
  trap 'exit 0' HUP TERM INT
  while kill -0 "$parent" 2>/dev/null && kill -0 "$srv" 2>/dev/null; do
    sleep 2
  done
) </dev/null >/dev/null 2>&1 &
watch=$!

n=0
while [ ! -S "$sock" ]; do
  n=$((n + 1))
  if [ "$n" -gt 200 ] || ! kill -0 "$watch" 2>/dev/null; then
    echo "Codex app-server did not open its local socket." >&2
    exit 1
  fi
  sleep 0.1
done

exec codex --remote "unix://$sock" "$@"
)SCRIPT";

// The script spells this folder as $CORVANEL_HOME/codex-live, so the two names must change
// together.
fs::path codex_live_folder(const HomePaths& paths) { return paths.file("codex-live"); }

// Has to match the target of the script's mv: the id 0a1b2c3d gives codex-live/0a1b2c3d.sock in
// both places.
fs::path codex_live_socket(const HomePaths& paths, std::string_view term) {
  return codex_live_folder(paths) / (std::string(term) + ".sock");
}

Result<std::string> write_codex_start_script(const HomePaths& paths) {
  fs::path folder = codex_live_folder(paths);
  std::error_code failed;
  fs::create_directories(folder, failed);
  // A folder that already exists sets no error, so repeated calls go on from here.
  if (failed) return base::file_error(folder, failed);
  if (!fs::is_directory(folder)) return base::file_error(folder, ENOTDIR);
  // Creation leaves the mode to the umask and does not touch an existing folder, so the mode is
  // set on each call. Only the owner can then reach the sockets inside.
  if (::chmod(folder.c_str(), 0700) != 0) return base::file_error(folder, errno);
  fs::path script = folder / "start.sh";
  if (auto wrote = base::write_atomic(script, kCodexStartScript, 0700); !wrote) return std::move(wrote).error();
  // The path is quoted because the home may contain spaces. Naming sh means the command does not
  // depend on the script's execute bit.
  return "sh " + shell_quote(utf8::decode_lossy(script.string()));
}

AgentInstaller codex_installer() {
  return {.name = "codex",
          .install = [](const HomePaths& paths, const std::optional<fs::path>&) { return write_codex_start_script(paths); }};
}

}  // namespace corvanel::daemon
