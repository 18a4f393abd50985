#pragma once
// Byte-stream carriers: a Unix or TCP socket, or a pair of descriptors such
// as standard input and output, framed as length-prefixed messages. The
// reading and writing halves work independently; dropping both closes the
// stream.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "net/carrier.hpp"

namespace corvanel::net {

Carrier stream_carrier(boost::asio::local::stream_protocol::socket socket);
Carrier stream_carrier(boost::asio::ip::tcp::socket socket);
Carrier stream_carrier(boost::asio::posix::stream_descriptor input,
                       boost::asio::posix::stream_descriptor output);

}  // namespace corvanel::net
