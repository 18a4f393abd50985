#pragma once
// Joins a local byte socket (TCP, or one end of a socket pair) to one session stream: what the socket sends
// goes to the peer as stream messages of at most 4096 bytes, what the peer
// sends is written to the socket and acknowledged only once the socket took
// it. Ends as soon as either direction ends; closing the stream and the
// socket is the caller's work.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "net/pace.hpp"
#include "net/session.hpp"

namespace corvanel::net {

inline constexpr std::size_t kPipeReadSize = 4096;

struct PipeEnd {
  enum class Side : std::uint8_t { SocketToStream, StreamToSocket };
  Side first_ended;
  // A reset of the stream that came before any data: its reason.
  std::optional<std::string> reset_reason;
};

template <class Socket>
boost::asio::awaitable<PipeEnd> pipe_socket_stream(Socket& socket, SessionStream& stream, Pace& pace);

extern template boost::asio::awaitable<PipeEnd> pipe_socket_stream(boost::asio::ip::tcp::socket&, SessionStream&,
                                                                   Pace&);
extern template boost::asio::awaitable<PipeEnd> pipe_socket_stream(boost::asio::local::stream_protocol::socket&,
                                                                   SessionStream&, Pace&);

}  // namespace corvanel::net
