#pragma once
// The start of every local device connection: the device's first Noise
// message (its hello) read under a time limit, the handshake answered, the
// encrypted session started and its streams routed until it ends. Only the
// daemon's own user (or root) reaches attach.sock, so every device key is
// admitted here; the relay's entry points do their own admission and share
// the rest.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "core/result.hpp"
#include "core/bytes.hpp"
#include "daemon/host/local_listener.hpp"
#include "daemon/host/local_socket.hpp"
#include "daemon/serving/connection.hpp"
#include "daemon/serving/services.hpp"
#include "net/hello_answer.hpp"
#include "net/session.hpp"

namespace corvanel::daemon {

using net::kClosedEarly;
using net::kHelloLimit;

// Serves one attach.sock connection to its end. Errors before the session
// starts: "timed out waiting for the client's hello", "closed before the
// handshake", the read or write error, or the handshake's own text.
// `heard` is called once the hello has been read.
boost::asio::awaitable<Result<void>> serve_connection(std::shared_ptr<HostContext> host, LocalStream stream,
                                                      noise::StaticKey host_key,
                                                      std::shared_ptr<const ServingServices> services,
                                                      base::Clock& clock, Heard heard);

// The common part after the session has started: the connection's context
// made, its streams routed until it ends, then everything dropped in order.
boost::asio::awaitable<void> serve_session(std::shared_ptr<HostContext> host, net::Session session,
                                           ConnectionSetup setup, std::shared_ptr<const ServingServices> services,
                                           base::Clock& clock);

// The attach.sock listener's serving function.
ServeLocal local_connection_server(std::shared_ptr<HostContext> host, noise::StaticKey host_key,
                                   std::shared_ptr<const ServingServices> services, base::Clock& clock);

}  // namespace corvanel::daemon
