#include "net/stream_carrier.hpp"

#include "net/asio_byte_stream.hpp"
#include "net/frame.hpp"

namespace corvanel::net {

namespace asio = boost::asio;

namespace {

template <class Stream>
Carrier split_carrier(Stream stream) {
  auto [reader, writer] = detail::split_stream(std::move(stream));
  return framed_carrier(std::move(reader), std::move(writer));
}

}  // namespace

Carrier stream_carrier(asio::local::stream_protocol::socket socket) {
  return split_carrier(std::move(socket));
}

Carrier stream_carrier(asio::ip::tcp::socket socket) { return split_carrier(std::move(socket)); }

Carrier stream_carrier(asio::posix::stream_descriptor input,
                       asio::posix::stream_descriptor output) {
  auto reader = std::move(detail::split_stream(std::move(input)).first);
  auto writer = std::move(detail::split_stream(std::move(output)).second);
  return framed_carrier(std::move(reader), std::move(writer));
}

}  // namespace corvanel::net
