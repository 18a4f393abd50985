#pragma once
// The next whole message on a peer-to-peer upgrade's `direct` stream, under
// a time limit; both sides of the upgrade wait this way.

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "core/bytes.hpp"
#include "core/result.hpp"
#include "net/session.hpp"

namespace corvanel::net {

inline constexpr const char* kOtherSideSilent = "the other side did not answer";
inline constexpr const char* kOtherSideLeft = "the other side left";

// The message, acknowledged at once; "the other side did not answer" or
// "the other side left".
boost::asio::awaitable<Result<Bytes>> recv_within(SessionStream& stream, base::Clock& clock,
                                                  std::chrono::milliseconds limit);

}  // namespace corvanel::net
