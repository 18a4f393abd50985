/*
 * Fills the terminal bridge's setup from the opened stream and the host, then runs the bridge,
 * which takes the stream over.
 */
#include "daemon/serving/term_stream.hpp"

#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "daemon/context/host_context.hpp"
#include "daemon/terminals/term_bridge.hpp"

namespace corvanel::daemon {

boost::asio::awaitable<void> serve_term_stream(OpenedStream opened, base::Clock& clock, NoteInput note_input) {
  std::shared_ptr<HostContext> host = opened.host;
  std::string term = opened.open.term;
  base::WatchReceiver<bool> hold = size_hold_for(*host, term)->subscribe();
  TermBridgeSetup setup{.registry = host->sessions,
                        .viewer_sizes = host->viewer_sizes,
                        .term = term,
                        .size = TermSize{opened.open.cols, opened.open.rows},
                        .readonly = opened.open.readonly || opened.read_only,
                        .sizes = opened.open.sizes,
                        .hold = std::move(hold)};
  if (note_input) {
    auto executor = co_await boost::asio::this_coro::executor;
    // The hook carries its own host, name and executor, since it is a plain function that cannot
    // await one.
    setup.input_hook = [executor, host, term, note_input = std::move(note_input)](ByteView keys) {
      note_input(executor, host, term, keys);
    };
  }
  co_await term_bridge(std::move(opened.stream), std::move(setup), clock);
}

}  // namespace corvanel::daemon
