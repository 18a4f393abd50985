/*
 * Sends a path's frames back to their sender while another task runs, and gives the result of
 * whichever finishes first. Each frame is flushed before the next is read, so at most one reply is
 * queued.
 */
#include "net/direct_path.hpp"

#include <utility>

#include "base/task.hpp"
#include "net/frame.hpp"

namespace corvanel::net {

namespace asio = boost::asio;

namespace {

// Ends only with a failure: of reading, of writing, or the stream's end.
asio::awaitable<Result<void>> echo_frames(ByteReader& receive, ByteWriter& send) {
  FrameReader frames(receive);
  FramedWriter replies(send);
  for (;;) {
    Received frame = co_await frames.read_frame();
    if (!frame) co_return std::move(frame).error();
    // The stream's end is no error in itself; it becomes one here, so the echo never gives
    // success.
    if (!frame->has_value()) co_return fail("early eof");
    if (auto queued = replies.send(**frame); !queued) co_return queued;
    if (auto written = co_await replies.flush(); !written) co_return written;
  }
}

}  // namespace

asio::awaitable<Result<void>> serve_direct_path(ByteReader& receive, ByteWriter& send,
                                                asio::awaitable<Result<void>> word_check) {
  auto first = co_await base::race(std::move(word_check), echo_frames(receive, send));
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  co_return std::move(std::get<1>(first));
}

}  // namespace corvanel::net
