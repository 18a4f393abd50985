#pragma once
// The native side standing in for the computer towards a desktop window's
// page: over the window's pipe it answers the page's Noise handshake as the
// responder and starts the page's session, unless the stop signal comes
// first.

#include <memory>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/watch.hpp"
#include "core/noise.hpp"
#include "net/byte_stream.hpp"
#include "net/hello_answer.hpp"
#include "net/relay_error.hpp"
#include "net/session.hpp"

namespace corvanel::device {

struct HelloStopped {};
using HelloOutcome = std::variant<HelloStopped, net::Session, net::RelayError>;

// Ends with HelloStopped when `stop` changes or loses its sender before the
// hello is done; the errors are those of net::answer_hello.
boost::asio::awaitable<HelloOutcome> direct_hello(std::unique_ptr<net::ByteReader> reader,
                                                  std::unique_ptr<net::ByteWriter> writer,
                                                  const noise::Keypair& keys, net::AdmitRule admit,
                                                  base::WatchReceiver<bool> stop, base::Clock& clock);

}  // namespace corvanel::device
