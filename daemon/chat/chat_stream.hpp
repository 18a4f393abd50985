#pragma once
// The body of `chat` streams: one task per stream that looks at the
// terminal every 700 ms, follows its agent conversation and sends what
// changed, and answers the device's more and search messages.

#include "daemon/serving/services.hpp"

namespace corvanel::daemon {

StreamBody chat_stream_body();

}  // namespace corvanel::daemon
