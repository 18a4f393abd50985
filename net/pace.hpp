#pragma once
// Paced sending on one stream: every piece waits until the pacing window
// (net/pace_control.hpp) has room, judged from the peer's credit in the
// stream's FlowStatus, and gives up when that status stays unchanged for the
// wait limit. Long messages go out as pieces (net/pieces.hpp), each paced.

#include <cstddef>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/watch.hpp"
#include "core/bytes.hpp"
#include "net/flow_status.hpp"
#include "net/pace_control.hpp"
#include "net/session.hpp"

namespace corvanel::net {

enum class PaceOutcome : std::uint8_t {
  Sent,    // sent (for wait_pace_room: there is room)
  GaveUp,  // the wait limit passed without a change of the flow status
  Failed,  // the flow status is gone, or the send failed
};

// The pacing state of one stream, owned by the task that sends on it.
struct Pace {
  Pace(PaceSettings settings, base::WatchReceiver<FlowStatus> flow_status, base::Clock& time)
      : control(settings.window, settings.default_grant),
        wait_limit(settings.wait_limit),
        flow(std::move(flow_status)),
        clock(&time) {}

  PaceControl control;
  PaceDuration wait_limit;
  base::WatchReceiver<FlowStatus> flow;
  base::Clock* clock;
};

// Waits until a piece of `length` bytes has room.
boost::asio::awaitable<PaceOutcome> wait_pace_room(Pace& pace, std::size_t length);

// Waits for room, sends the piece, records it; the send's error is dropped.
boost::asio::awaitable<PaceOutcome> paced_send(Pace& pace, const StreamWriter& writer, Bytes piece);

// The same through the session handle, for stream `id`.
boost::asio::awaitable<PaceOutcome> paced_stream_send(Pace& pace, const Session& session, std::uint32_t id,
                                                      Bytes piece);

// Sends `message` as pieces, each paced; stops at the first that did not go.
// An empty message sends nothing.
boost::asio::awaitable<PaceOutcome> send_in_pieces(Pace& pace, const StreamWriter& writer, ByteView message);

}  // namespace corvanel::net
