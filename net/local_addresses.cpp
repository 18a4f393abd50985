#include "net/local_addresses.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace corvanel::net {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

bool usable_v4(const asio::ip::address_v4& address, bool local_only) {
  auto bytes = address.to_bytes();
  if (bytes[0] == 0 || address == asio::ip::address_v4::broadcast()) return false;
  if (bytes[0] == 169 && bytes[1] == 254) return false;
  if (bytes[0] >= 224 && bytes[0] <= 239) return false;
  if (bytes[0] == 198 && (bytes[1] == 18 || bytes[1] == 19)) return false;
  return local_only ? bytes[0] == 127 : bytes[0] != 127;
}

bool usable_v6(const asio::ip::address_v6& address, bool local_only) {
  if (local_only) return address.is_loopback();
  return !address.is_loopback() && (address.to_bytes()[0] & 0xE0) == 0x20;
}

}  // namespace

Result<std::vector<InterfaceAddress>> local_interface_addrs() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return Error(std::error_code(errno, std::system_category()).message());
  std::vector<InterfaceAddress> entries;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    std::string name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      entries.push_back({std::move(name), asio::ip::address_v4(ntohl(in->sin_addr.s_addr))});
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
      asio::ip::address_v6 address(bytes);
      if (address.is_link_local()) continue;
      entries.push_back({std::move(name), address});
    }
  }
  freeifaddrs(list);
  return entries;
}

int interface_rank(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kVirtual{"docker", "br-",   "veth",  "bridge",
                                                             "vnic",   "utun", "vmnet", "virbr"};
  for (std::string_view prefix : kVirtual) {
    if (name.starts_with(prefix)) return 1;
  }
  return 0;
}

bool usable_interface_address(const asio::ip::address& address, bool local_only) {
  return address.is_v4() ? usable_v4(address.to_v4(), local_only) : usable_v6(address.to_v6(), local_only);
}

std::vector<udp::endpoint> local_candidates(const std::vector<InterfaceAddress>& entries, std::uint16_t ipv4_port,
                                            std::optional<std::uint16_t> ipv6_port, bool local_only) {
  std::vector<const InterfaceAddress*> ranked;
  for (const InterfaceAddress& entry : entries) ranked.push_back(&entry);
  std::stable_sort(ranked.begin(), ranked.end(), [](const InterfaceAddress* a, const InterfaceAddress* b) {
    return interface_rank(a->name) < interface_rank(b->name);
  });
  std::vector<udp::endpoint> kept;
  for (const InterfaceAddress* entry : ranked) {
    if (entry->address.is_v4() && usable_v4(entry->address.to_v4(), local_only)) {
      kept.emplace_back(entry->address, ipv4_port);
    } else if (entry->address.is_v6() && ipv6_port && usable_v6(entry->address.to_v6(), local_only)) {
      // Flow information and scope 0: a bare address.
      kept.emplace_back(asio::ip::address_v6(entry->address.to_v6().to_bytes()), *ipv6_port);
    }
  }
  std::vector<udp::endpoint> candidates;
  join_candidates(candidates, kept);
  return candidates;
}

void join_candidates(std::vector<udp::endpoint>& list, const std::vector<udp::endpoint>& more, std::size_t limit) {
  for (const udp::endpoint& candidate : more) {
    if (list.size() >= limit) break;
    if (std::find(list.begin(), list.end(), candidate) == list.end()) list.push_back(candidate);
  }
  if (list.size() > limit) list.resize(limit);
}

}  // namespace corvanel::net
