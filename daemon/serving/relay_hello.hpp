#pragma once
// A device that dials this computer through the relay: the dial taken at the
// relay, the device's hello read, the device admitted or refused, and the
// encrypted session served like a local one. Every dial is a task of its
// own; how many may wait for their hello at once, and for how long, is
// bounded, since the relay's messages start them.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/silent_queue.hpp"
#include "core/bytes.hpp"
#include "core/noise.hpp"
#include "core/result.hpp"
#include "daemon/host/local_listener.hpp"
#include "daemon/host/pairing.hpp"
#include "daemon/serving/connection.hpp"
#include "daemon/serving/services.hpp"
#include "net/relay_error.hpp"
#include "net/relay_host.hpp"
#include "net/relay_link.hpp"

namespace corvanel::daemon {

struct HostContext;

// Dials under way before their session starts; at the limit the oldest that
// has not sent its hello gives way to the newest.
inline constexpr std::size_t kPendingHelloLimit = 64;
// From the dial to a started session; the relay's own waits are shorter.
inline constexpr std::chrono::seconds kRelayHelloDeadline{30};

// What a dial needs of the computer: who it is at the relay and its key,
// set up once for every dial.
struct RelayHostLink {
  std::string host_id;
  std::string host_token;
  noise::StaticKey host_key;
};

// Everything the dials of one relay loop share.
struct RelayDials {
  RelayHostLink link;
  std::shared_ptr<const AdmitDevice> admit;
  std::shared_ptr<HostContext> host;
  std::shared_ptr<const ServingServices> services;
  net::RelayDialer dialer;
  // Hellos under way now.
  base::SilentQueue pending{kPendingHelloLimit};
};

// A started session and what its connection carries.
struct RelayAdmitted {
  net::Session session;
  ConnectionSetup setup;
};

// Takes the dial `conn` at `place` through to a started session; the error
// is why the device was not served. `heard` is called once the device is
// admitted: a hello that fails its checks (a revoked device's included)
// leaves the dial one that may give way.
boost::asio::awaitable<Result<RelayAdmitted, net::RelayError>> relay_hello(const RelayDials& dials, std::string place,
                                                                           std::string conn, const Heard& heard);

// The steps every dial shares up to admission: the accept link, the relay's
// "ready", the device's hello within its time limit, and the handshake's
// first half bound to the host id and the connection id.
struct DialHello {
  net::WebSocket link;
  noise::Accepted accepted;
};
boost::asio::awaitable<Result<DialHello, net::RelayError>> take_dial_hello(const RelayHostLink& link,
                                                                           net::RelayDialer dialer, std::string place,
                                                                           std::string conn);
// A refused device learns only that the way in closed.
boost::asio::awaitable<net::RelayError> refuse_dial(net::WebSocket& link);
// The handshake's answer sent and the session started over the link.
boost::asio::awaitable<Result<net::Session, net::RelayError>> answer_dial(net::WebSocket link, noise::Responder state,
                                                                         base::Clock& clock);

// One dial's hello through to the session it admits.
using DialHelloStep = std::function<boost::asio::awaitable<Result<RelayAdmitted, net::RelayError>>(
    std::string place, std::string conn, const Heard& heard)>;
// A relay loop's dial taker: every dial a task of its own that says hello
// within the deadline and then serves the session; a refused or failed dial
// is logged "rejected a connection: {}", lines of one kind at most once per
// interval with their count. At the pending limit the oldest dial still
// waiting for its hello is dropped for the new one; when every one has
// said hello, the new dial is logged and left to the relay.
net::RelayDial counted_relay_dial(boost::asio::any_io_executor executor, std::shared_ptr<HostContext> host,
                                  std::shared_ptr<const ServingServices> services, base::Clock& clock,
                                  base::SilentQueue pending, DialHelloStep hello);

// The relay loop's dial: counted_relay_dial with relay_hello.
net::RelayDial personal_relay_dial(boost::asio::any_io_executor executor, std::shared_ptr<const RelayDials> dials);

}  // namespace corvanel::daemon
