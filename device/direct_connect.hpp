#pragma once
// The device side of a direct connection over a pair of byte streams: the
// command's pipes of `corvanel attach`, or attach.sock for the desktop's
// link to its own daemon. The Noise handshake as the initiator, then the
// session over the same carrier.

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "core/noise.hpp"
#include "core/result.hpp"
#include "net/carrier.hpp"
#include "net/relay_error.hpp"
#include "net/session.hpp"

namespace corvanel::device {

inline constexpr std::chrono::seconds kAnswerLimit{15};
inline constexpr const char* kComputerAnswer = "the computer's answer";

// The computer's answer is awaited for 15 s after the first message is
// out. A carrier that ends before it, or an answer that does not complete
// the handshake, is Rejected.
boost::asio::awaitable<Result<net::Session, net::RelayError>> direct_connect(net::Carrier carrier,
                                                                             noise::Keypair device, Key computer,
                                                                             base::Clock& clock);

}  // namespace corvanel::device
