#pragma once
// The body of `chat` streams: one task per stream that looks at the
// terminal every 700 ms, follows its agent conversation and sends what
// changed, and answers the device's more and search messages.

#include <cstddef>

#include "daemon/serving/services.hpp"

namespace corvanel::daemon {

// What one connection's chat streams may hold in conversation views; a
// stream whose view, once read whole, would take the connection past it
// is refused. A connection's streams read their views one at a time until
// each was read whole, so that it holds at most this and one view more.
inline constexpr std::size_t kChatViewBytesPerConnection = 256 * 1024 * 1024;

StreamBody chat_stream_body(std::size_t view_limit = kChatViewBytesPerConnection);

}  // namespace corvanel::daemon
