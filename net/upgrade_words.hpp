#pragma once
// What the two sides of a peer-to-peer upgrade write on its stream: the
// quoted words of the exchange, and an address as "ip:port" ("[ip]:port"
// for IPv6).

#include <string>
#include <string_view>

#include <boost/asio/ip/udp.hpp>

namespace corvanel::net {

inline constexpr std::string_view kUpgradeGo = "\"go\"";
inline constexpr std::string_view kUpgradeReady = "\"ready\"";
inline constexpr std::string_view kUpgradeUse = "\"use\"";
inline constexpr std::string_view kUpgradeEcho = "\"echo\"";

inline std::string address_text(const boost::asio::ip::udp::endpoint& endpoint) {
  std::string ip = endpoint.address().to_string();
  if (endpoint.address().is_v6()) ip = "[" + ip + "]";
  return ip + ":" + std::to_string(endpoint.port());
}

}  // namespace corvanel::net
