#pragma once
// The body of a `term` stream: a tmux control-mode client attached to the
// terminal's session, the stream's decisions (term_bridge_state.hpp) fed by
// that client, the viewer's messages, the terminal's size hold and the frame
// queue, and a paced writer that sends the queued frames to the viewer.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/process.hpp"
#include "base/watch.hpp"
#include "core/bytes.hpp"
#include "daemon/terminals/control_mode.hpp"
#include "daemon/terminals/registry.hpp"
#include "daemon/terminals/viewer_sizes.hpp"
#include "net/session.hpp"

namespace corvanel::daemon {

struct TermBridgeSetup {
  std::shared_ptr<Sessions> registry;
  // The daemon's table of viewer sizes.
  std::shared_ptr<ViewerSizes> viewer_sizes;
  std::string term;       // the terminal id
  TermSize size;          // from the stream's open record
  bool readonly = false;  // by the open record or by the connection
  bool sizes = false;     // the viewer reads size notices
  // Called with every chunk the viewer types or pastes.
  std::function<void(ByteView)> input_hook;
  // True while the terminal's window is enlarged for reading a question.
  base::WatchReceiver<bool> hold;
};

// tmux's base command with "-C attach-session -t =p-<id>", without a time limit.
base::ProcessSpec control_client_plan(const TmuxServer& server, std::string_view term);

// Runs until the viewer closes the stream, the terminal ends or an error
// ends the stream; every failure reaches the viewer as the stream's reset
// reason.
boost::asio::awaitable<void> term_bridge(net::SessionStream stream, TermBridgeSetup setup, base::Clock& clock);

}  // namespace corvanel::daemon
