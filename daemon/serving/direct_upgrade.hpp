#pragma once
// The computer's side of a peer-to-peer upgrade on a `direct` stream: the
// device's Offer, the Answer with this computer's addresses and the pin of
// a fresh certificate, punching until "go", QUIC on the punched sockets,
// "ready", the verified path, the path check until "use", and the new
// carrier handed to the session. The outcome is told to no one.

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "core/result.hpp"
#include "daemon/serving/services.hpp"
#include "net/p2p_settings.hpp"
#include "net/recv_within.hpp"
#include "net/session.hpp"

namespace corvanel::daemon {

using net::P2pSettings;

// The times of one attempt.
struct UpgradeLimits {
  std::chrono::milliseconds whole{60000};
  std::chrono::milliseconds offer{8000};
  std::chrono::milliseconds word{24000};
  // Longer than a device's own handshake limit, so a slow but valid path
  // is not refused here first.
  std::chrono::milliseconds verified_path{12000};
};

using net::recv_within;

// Waits for `word`, sending every "echo" back; anything else ends it.
boost::asio::awaitable<Result<void>> check_path_words(net::SessionStream& stream, std::string word,
                                                      base::Clock& clock, std::chrono::milliseconds limit);

boost::asio::awaitable<Result<void>> answer_peer_upgrade(net::SessionStream& stream, net::Opener session,
                                                         P2pSettings settings, base::Clock& clock,
                                                         UpgradeLimits limits = {});

// The attempt under its whole limit: false when the limit ended it.
boost::asio::awaitable<bool> run_upgrade_attempt(net::SessionStream& stream, net::Opener session,
                                                 P2pSettings settings, base::Clock& clock, UpgradeLimits limits = {});

// The body of a `direct` stream: the attempt under its 60 s, its outcome dropped.
boost::asio::awaitable<void> serve_direct_stream(OpenedStream opened);

}  // namespace corvanel::daemon
