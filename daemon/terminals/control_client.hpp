#pragma once
// The tmux control-mode client of one term stream: the child process, a
// task that turns its output into events and hands them to the client's
// owner, and the writing of command lines.
// The client is attached when it is returned, so what is written to it acts
// on its own session and no output of that session is missed.

#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/process.hpp"
#include "core/result.hpp"
#include "base/task.hpp"
#include "daemon/terminals/connect_gate.hpp"
#include "daemon/terminals/control_mode.hpp"

namespace corvanel::daemon {

// Waited on before each read of the client's output: how a stream holds tmux
// back while output it already has still waits to go.
using ReadGate = std::function<boost::asio::awaitable<void>()>;

// Takes the client's events one at a time, in order; false once nobody
// takes them any more. The reading task calls it straight away, so a stream
// gets tmux's output into its inbox without a task in between. The last
// event is a TmuxExit, unless the client is stopped or the sink refuses.
using TmuxEventSink = std::function<bool(TmuxEvent)>;

class TmuxControlClient {
 public:
  // Starts `plan` (tmux's base command followed by "-C", "attach-session",
  // "-t" and the session) with its standard error on the null device, and
  // waits until its attach command has run or the client has ended, in a
  // turn of the server's gate. An error only when the process cannot be
  // started. Every event goes to `sink`, those of the attach first, from
  // before this returns. Without a read gate the output is read as fast as
  // it comes.
  static boost::asio::awaitable<Result<TmuxControlClient>> attach(std::shared_ptr<ConnectGate> turns,
                                                                  base::ProcessSpec plan, TmuxEventSink sink,
                                                                  ReadGate gate = {});

  TmuxControlClient(TmuxControlClient&&) noexcept = default;
  TmuxControlClient& operator=(TmuxControlClient&&) noexcept = default;
  ~TmuxControlClient();

  // Writes command lines whole; an error with the system's text when the client is gone.
  boost::asio::awaitable<Result<void>> write(std::string_view commands);

  // The client ended before it attached (its session is gone).
  bool ended_at_start() const { return ended_at_start_; }

  // Kills the client and waits until it is reaped and tmux has let it go, in a turn.
  boost::asio::awaitable<void> stop();

 private:
  TmuxControlClient(std::shared_ptr<ConnectGate> turns, std::unique_ptr<base::Child> child, base::Task reader,
                    bool ended_at_start);

  std::shared_ptr<ConnectGate> turns_;
  std::unique_ptr<base::Child> child_;
  base::Task reader_;  // owns the client's output pipe
  bool ended_at_start_ = false;
};

}  // namespace corvanel::daemon
