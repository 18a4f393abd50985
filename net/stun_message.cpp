#include "net/stun.hpp"

#include <algorithm>

namespace corvanel::net {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr std::uint32_t kMagicCookie = 0x2112A442;
constexpr std::uint16_t kXorMappedAddress = 0x0020;
constexpr std::size_t kHeaderSize = 20;

std::uint16_t read_u16(ByteView bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

std::uint32_t read_u32(ByteView bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

}  // namespace

Bytes stun_binding_request(const StunTransaction& transaction) {
  Bytes request{0x00, 0x01, 0x00, 0x0C, 0x21, 0x12, 0xA4, 0x42};
  request.insert(request.end(), transaction.begin(), transaction.end());
  const std::uint8_t software[] = {0x80, 0x22, 0x00, 0x08, 'c', 'o', 'r', 'v', 'a', 'n', 'e', 'l'};
  request.insert(request.end(), std::begin(software), std::end(software));
  return request;
}

std::optional<udp::endpoint> read_stun_answer(ByteView datagram, const StunTransaction& transaction) {
  if (datagram.size() < 24) return std::nullopt;
  if (datagram[0] != 0x01 || datagram[1] != 0x01) return std::nullopt;
  if (!std::equal(transaction.begin(), transaction.end(), datagram.begin() + 8)) return std::nullopt;
  // The header's length field is not trusted: attributes run to the end.
  std::size_t at = kHeaderSize;
  while (datagram.size() - at >= 4) {
    std::uint16_t type = read_u16(datagram, at);
    std::size_t length = read_u16(datagram, at + 2);
    at += 4;
    if (length > datagram.size() - at) return std::nullopt;
    if (type == kXorMappedAddress && length == 8) {
      auto port = static_cast<std::uint16_t>(read_u16(datagram, at + 2) ^ (kMagicCookie >> 16));
      asio::ip::address_v4 address(read_u32(datagram, at + 4) ^ kMagicCookie);
      return udp::endpoint(address, port);
    }
    std::size_t padded = (length + 3) & ~std::size_t{3};
    at += std::min(padded, datagram.size() - at);
  }
  return std::nullopt;
}

}  // namespace corvanel::net
