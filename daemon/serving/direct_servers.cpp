#include "daemon/serving/direct_servers.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

namespace corvanel::daemon {

namespace {

constexpr std::size_t kMostServers = 4;

// The host of a URL's authority, without user or port; brackets kept.
std::optional<std::string> url_host(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return std::string(host);
}

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "[::1]" || host == "::1";
}

}  // namespace

DirectServers stun_servers_from_places(const std::vector<std::string>& places, bool loopback_setting) {
  DirectServers found;
  bool all_loopback = true;
  for (const std::string& place : places) {
    auto host = url_host(place);
    if (!host) continue;
    all_loopback = all_loopback && is_loopback_host(*host);
    std::string server = *host + ":3478";
    if (found.servers.size() >= kMostServers) continue;
    if (std::find(found.servers.begin(), found.servers.end(), server) == found.servers.end()) {
      found.servers.push_back(std::move(server));
    }
  }
  found.loopback = (!found.servers.empty() && all_loopback) || loopback_setting;
  return found;
}

}  // namespace corvanel::daemon
