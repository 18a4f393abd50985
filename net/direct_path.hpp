#pragma once
// The computer's service on a new direct (peer-to-peer) path while its words
// are checked: every frame the device sends comes back unchanged, until the
// word check or the echo ends, whichever is first.

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "net/byte_stream.hpp"

namespace corvanel::net {

// Runs the echo on the path's two halves and `word_check` together; gives the
// result of the first to end, the other is cancelled.
boost::asio::awaitable<Result<void>> serve_direct_path(
    ByteReader& receive, ByteWriter& send, boost::asio::awaitable<Result<void>> word_check);

}  // namespace corvanel::net
