#pragma once
// A device that dials this computer through the relay: the dial taken at the
// relay, the device's hello read, the device admitted or refused, and the
// encrypted session served like a local one. Every dial is a task of its
// own; how many may wait for their hello at once, and for how long, is
// bounded, since the relay's messages start them.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "core/bytes.hpp"
#include "core/result.hpp"
#include "daemon/host/pairing.hpp"
#include "daemon/serving/services.hpp"
#include "net/relay_error.hpp"
#include "net/relay_host.hpp"
#include "net/relay_link.hpp"

namespace corvanel::daemon {

struct HostContext;

inline constexpr std::size_t kPendingHelloLimit = 64;
// From the dial to a started session; the relay's own waits are shorter.
inline constexpr std::chrono::seconds kRelayHelloDeadline{30};

// What a dial needs of the computer: who it is at the relay and its key.
struct RelayHostLink {
  std::string host_id;
  std::string host_token;
  Key host_private;
};

// Everything the dials of one relay loop share.
struct RelayDials {
  RelayHostLink link;
  std::shared_ptr<const AdmitDevice> admit;
  std::shared_ptr<HostContext> host;
  std::shared_ptr<const ServingServices> services;
  net::RelayDialer dialer;
  // Hellos under way now.
  std::shared_ptr<std::atomic<std::size_t>> pending = std::make_shared<std::atomic<std::size_t>>(0);
};

struct RelayAdmitted {
  net::Session session;
  Key device;
};

// Takes the dial `conn` at `place` through to a started session; the error
// is why the device was not served.
boost::asio::awaitable<Result<RelayAdmitted, net::RelayError>> relay_hello(const RelayDials& dials, std::string place,
                                                                           std::string conn);

// The relay loop's dial: one task per dial that says hello and then serves
// the session; a refused or failed dial is logged "rejected a connection:
// {}". Dials beyond the pending limit are logged and left to the relay.
net::RelayDial personal_relay_dial(boost::asio::any_io_executor executor, std::shared_ptr<const RelayDials> dials);

}  // namespace corvanel::daemon
