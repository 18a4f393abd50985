/*
 * Builds, runs and judges single tmux client calls. `tmux_command` prepares the process and
 * `run_tmux` adds the input and awaits it. The judging functions then turn a finished call into
 * its text or a `SessionError`, and `wait_for_pane` repeats such calls until there is nothing left
 * to wait for.
 */
#include "daemon/terminals/tmux_run.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "daemon/terminals/tmux_output.hpp"

namespace corvanel::daemon::tmux {

namespace {

// All three are needed: a call stopped by the time limit or by a signal must not pass as a success
// on its exit code alone.
bool succeeded(const base::ProcessOutput& output) {
  return !output.timed_out && output.signal == 0 && output.exit_code == 0;
}

}  // namespace

base::ProcessSpec tmux_command(const TmuxServer& server, std::vector<std::string> arguments) {
  base::ProcessSpec plan;
  plan.argv = tmux_base_arguments(server);
  plan.argv.insert(plan.argv.end(), std::make_move_iterator(arguments.begin()),
                   std::make_move_iterator(arguments.end()));
  plan.env_mode = base::ProcessSpec::Replace;
  plan.env = terminal_environment();
  plan.time_limit = kCallLimit;
  return plan;
}

// `server` is a reference held by a coroutine, so it must stay alive until the call is awaited to
// its end.
boost::asio::awaitable<Result<base::ProcessOutput>> run_tmux(const TmuxServer& server,
                                                             std::vector<std::string> arguments, std::string input) {
  base::ProcessSpec plan = tmux_command(server, std::move(arguments));
  plan.stdin_bytes = std::move(input);
  co_return co_await base::run_process(std::move(plan));
}

std::optional<SessionError> tmux_failure_text(const base::ProcessOutput& output) {
  if (succeeded(output)) return std::nullopt;
  if (output.timed_out) return SessionError::tmux("no answer within 10 seconds");
  // A failure that printed nothing still gives an error, with empty text.
  return SessionError::tmux(std::string(utf8::trim(utf8::decode_lossy(output.stderr_bytes))));
}

SessionResult<std::string> tmux_output_text(const base::ProcessOutput& output) {
  if (auto failure = tmux_failure_text(output)) return *failure;
  return utf8::decode_lossy(output.stdout_bytes);
}

SessionResult<std::string> strict_output(const Result<base::ProcessOutput>& run) {
  if (!run.ok()) return SessionError::io(run.error().message);
  return tmux_output_text(*run);
}

// `server` and `target` are copied into the coroutine because it outlives the call expression;
// `clock` is a reference and must outlive the wait. The pauses run 25, 50, 100, then 150 ms.
boost::asio::awaitable<void> wait_for_pane(base::Clock& clock, TmuxServer server, std::string target) {
  std::chrono::milliseconds delay{25};
  for (;;) {
    std::vector<std::string> arguments = {"display-message", "-p", "-t", target, std::string(kPaneReadyFormat)};
    auto run = co_await run_tmux(server, std::move(arguments));
    // Ends the wait without reporting the failure, so a return does not prove that the pane is
    // ready.
    if (!run || tmux_failure_text(*run)) co_return;
    if (pane_ready(utf8::trim(utf8::decode_lossy(run->stdout_bytes)))) co_return;
    co_await clock.sleep_for(delay);
    delay = std::min(delay * 2, std::chrono::milliseconds{150});
  }
}

}  // namespace corvanel::daemon::tmux
