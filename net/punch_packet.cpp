#include "net/hole_punch.hpp"

#include <algorithm>
#include <string_view>

#include "core/crypto.hpp"

namespace corvanel::net {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {
constexpr std::array<std::uint8_t, 4> kMagic{0x01, 'q', 'v', 'p'};
constexpr std::string_view kTagLabel = "corvanel punch tag";
}  // namespace

PunchTag punch_tag(const PathSecret& secret) {
  const ByteView parts[] = {as_bytes(kTagLabel)};
  crypto::Digest digest = crypto::provider().hmac_sha256(ByteView(secret), parts);
  PunchTag tag{};
  std::copy_n(digest.begin(), tag.size(), tag.begin());
  return tag;
}

Bytes write_punch_packet(const PunchPacket& packet) {
  Bytes out(kMagic.begin(), kMagic.end());
  out.push_back(static_cast<std::uint8_t>(packet.kind));
  out.insert(out.end(), packet.tag.begin(), packet.tag.end());
  out.insert(out.end(), packet.seq.begin(), packet.seq.end());
  return out;
}

std::optional<PunchPacket> read_punch_packet(ByteView datagram) {
  if (datagram.size() != kPunchPacketSize) return std::nullopt;
  if (!std::equal(kMagic.begin(), kMagic.end(), datagram.begin())) return std::nullopt;
  if (datagram[4] != 1 && datagram[4] != 2) return std::nullopt;
  PunchPacket packet;
  packet.kind = static_cast<PunchPacket::Kind>(datagram[4]);
  std::copy_n(datagram.begin() + 5, packet.tag.size(), packet.tag.begin());
  std::copy_n(datagram.begin() + 21, packet.seq.size(), packet.seq.begin());
  return packet;
}

bool usable_punch_address(const udp::endpoint& address, bool local_only) {
  if (address.port() == 0) return false;
  if (address.address().is_v4()) {
    auto bytes = address.address().to_v4().to_bytes();
    if (bytes[0] == 0 || address.address().to_v4() == asio::ip::address_v4::broadcast()) return false;
    if (bytes[0] == 169 && bytes[1] == 254) return false;
    if (bytes[0] >= 224 && bytes[0] <= 239) return false;
    return local_only ? bytes[0] == 127 : bytes[0] != 127;
  }
  auto v6 = address.address().to_v6();
  if (local_only) return v6.is_loopback();
  return !v6.is_loopback() && (v6.to_bytes()[0] & 0xE0) == 0x20;
}

}  // namespace corvanel::net
