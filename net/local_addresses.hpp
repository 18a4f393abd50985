#pragma once
// The computer's local candidate addresses for a peer-to-peer upgrade: its
// interface addresses, virtual interfaces last, only those a device could
// use, each with the port of the upgrade's socket of its family, without
// duplicates and at most 16.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/result.hpp"

namespace corvanel::net {

inline constexpr std::size_t kMostCandidates = 16;

struct InterfaceAddress {
  std::string name;
  boost::asio::ip::address address;
};

// Every address of every interface, up or down, in the system's order;
// link-local IPv6 addresses are left out.
Result<std::vector<InterfaceAddress>> local_interface_addrs();

// Whether an interface address of this machine may be a candidate.
bool usable_interface_address(const boost::asio::ip::address& address, bool local_only);

// 1 for a virtual interface (docker, bridges, tunnels, VM networks), else 0.
int interface_rank(std::string_view name);

std::vector<boost::asio::ip::udp::endpoint> local_candidates(const std::vector<InterfaceAddress>& entries,
                                                             std::uint16_t ipv4_port,
                                                             std::optional<std::uint16_t> ipv6_port,
                                                             bool local_only);

// Appends what `more` has that `list` lacks, keeping the first `limit` entries.
void join_candidates(std::vector<boost::asio::ip::udp::endpoint>& list,
                     const std::vector<boost::asio::ip::udp::endpoint>& more, std::size_t limit = kMostCandidates);

}  // namespace corvanel::net
