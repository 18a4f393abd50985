#pragma once
// The desktop's link to the daemon on this computer: an encrypted session
// on attach.sock in the daemon's home folder, as a device with a key made
// for this link alone, and then the daemon's status and its terminals that
// need the person, followed on one control stream and published as Seen.
// The link reads the computer's key but never makes one: that is the
// daemon's to do.

#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/watch.hpp"
#include "core/noise.hpp"
#include "core/result.hpp"
#include "device/local_daemon_view.hpp"
#include "net/relay_error.hpp"
#include "net/session.hpp"

namespace corvanel::device {

// The public key in keys/host.json of the home folder. A missing file is
// "{path} does not exist: corvaneld makes it when it first runs"; other
// failures are "{path}: {reason}". Blocking: for the blocking pool.
Result<Key> read_computer_key(const std::filesystem::path& home);

// Everything before the session: connect, read the computer's key, and
// the handshake as the initiator with a fresh device key, the answer
// awaited for 15 s after the first message is out.
boost::asio::awaitable<Result<net::Session, net::RelayError>> connect_daemon(const std::filesystem::path& home,
                                                                             base::Clock& clock);

// One link until it ends: false when it failed before the session, true
// once the session was up, whatever ended it then. Publishes into `seen`
// while it follows the daemon, each value with the number `link`, never on
// its way out.
boost::asio::awaitable<bool> daemon_link(std::filesystem::path home, base::WatchSender<Seen>& seen,
                                         base::Clock& clock, std::uint64_t link);

}  // namespace corvanel::device
