#pragma once
// The body of `corvanel attach`: the session, over a command (its greeting
// and the Noise handshake as the device) or through the relay, and then the
// terminal list, a new terminal, or the local terminal joined to a remote
// one until Ctrl-].

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "core/result.hpp"
#include "cli/attach_command.hpp"
#include "net/session.hpp"

namespace corvanel::cli {

inline constexpr std::uint64_t kClientProtocol = 1;

// The first line of the command's output that is a JSON object with a
// numeric "corvanel"; read a byte at a time, since frames follow at once.
boost::asio::awaitable<Result<boost::json::object>> read_greeting(boost::asio::posix::stream_descriptor& output,
                                                                   const std::string& command);

// One request on a control stream of its own; the reply's data (null when it
// has none). The whole wait has one deadline, whatever arrives meanwhile.
boost::asio::awaitable<Result<boost::json::value>> control_request(const net::Session& session, base::Clock& clock,
                                                                   std::string_view op, boost::json::object fields);

// One line of the terminal list, newline included.
std::string terminal_line(const boost::json::value& row);

// Runs the attach to its end on a runtime of its own. A signal that ends
// the attach from outside ends the process the same way, after the local
// terminal was restored.
Result<void> run_attach(const AttachConnection& connection, const AttachMode& mode);

}  // namespace corvanel::cli
