#pragma once
// tmux's server (Debian 12's 3.3a, and 3.5a still) crashes when it tells a
// control client that is still connecting of a session made or closed or
// of a client gone: that client has no control state yet. On the daemon's
// server the turns are taken here: control clients connect one at a time,
// and what would be told — a session made or killed, a control client's
// end — waits until no client is connecting, and holds its turn until
// tmux has told it. (Panes that end leave their sessions in place:
// tmux.conf keeps them on exit, so sessions end only when killed.)

#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/mutex.hpp"
#include "daemon/terminals/tmux_server.hpp"

namespace corvanel::daemon {

class ConnectGate {
 public:
  ConnectGate(TmuxServer server, base::Clock& clock) : server_(std::move(server)), clock_(clock) {}

  // Held while a control client connects or a change to be told is made.
  boost::asio::awaitable<base::AsyncMutex::Guard> turn() { return mutex_.lock(); }

  // Returns once the server has handled what it was sent before, the end
  // of a client already gone included: one command's round trip.
  boost::asio::awaitable<void> settle() const;

  // The ids of the clients attached to a session, before it is killed.
  boost::asio::awaitable<std::vector<std::uint32_t>> clients_of(const std::string& session) const;

  // Waits (a bounded time) until those clients have ended, then settles:
  // a session's clients go by themselves once it is killed.
  boost::asio::awaitable<void> settle_after(std::vector<std::uint32_t> clients) const;

 private:
  base::AsyncMutex mutex_;
  TmuxServer server_;
  base::Clock& clock_;
};

}  // namespace corvanel::daemon
