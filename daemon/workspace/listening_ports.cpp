#include "daemon/workspace/listening_ports.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "core/decimal.hpp"
#include "core/utf8.hpp"

namespace corvanel::daemon::workspace {

namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size()) break;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

bool loopback_or_any(std::string_view address) {
  if (address.size() == 8) return address == "00000000" || address == "0100007F";
  if (address.size() == 32) {
    return address.find_first_not_of('0') == std::string_view::npos ||
           address == "00000000000000000000000001000000";
  }
  return false;
}

std::optional<std::uint16_t> hex_port(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  std::uint16_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::uint32_t> pid_of(std::string_view name) {
  if (name.starts_with('+')) name.remove_prefix(1);
  return parse_decimal<std::uint32_t>(name);
}

// The inode of a "socket:[N]" link target.
std::optional<std::uint64_t> socket_inode(std::string_view target) {
  if (!utf8::is_valid(target) || target.size() < 10 || !target.starts_with("socket:[") || !target.ends_with("]")) {
    return std::nullopt;
  }
  return parse_decimal<std::uint64_t>(target.substr(8, target.size() - 9));
}

}  // namespace

std::optional<ListeningSocket> parse_tcp_line(std::string_view line) {
  auto fields = fields_of(line);
  if (fields.size() < 10 || fields[3] != "0A") return std::nullopt;
  std::string_view local = fields[1];
  std::size_t colon = local.find(':');
  if (colon == std::string_view::npos || !loopback_or_any(local.substr(0, colon))) return std::nullopt;
  auto inode = parse_decimal<std::uint64_t>(fields[9]);
  auto port = hex_port(local.substr(colon + 1));
  auto uid = parse_decimal<std::uint32_t>(fields[7]);
  if (!inode || !port || !uid) return std::nullopt;
  return ListeningSocket{*inode, *port, *uid};
}

std::vector<ListeningSocket> listening_sockets(const std::string& proc) {
  std::vector<ListeningSocket> sockets;
  for (const char* table : {"net/tcp", "net/tcp6"}) {
    std::istringstream lines(read_whole(fs::path(proc) / table));
    std::string line;
    bool header = true;
    while (std::getline(lines, line)) {
      if (std::exchange(header, false)) continue;
      if (auto socket = parse_tcp_line(line)) sockets.push_back(*socket);
    }
  }
  return sockets;
}

std::vector<PortEntry> listening_ports(const std::string& proc) {
  std::unordered_map<std::uint64_t, std::uint16_t> ports;
  for (const ListeningSocket& socket : listening_sockets(proc)) ports[socket.inode] = socket.port;
  std::vector<PortEntry> entries;
  if (ports.empty()) return entries;
  std::error_code error;
  for (fs::directory_iterator it(proc, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    auto pid = utf8::is_valid(name) ? pid_of(name) : std::nullopt;
    if (!pid) continue;
    std::error_code fd_error;
    for (fs::directory_iterator fd(it->path() / "fd", fd_error), fd_end; !fd_error && fd != fd_end;
         fd.increment(fd_error)) {
      std::error_code link_error;
      fs::path target = fs::read_symlink(fd->path(), link_error);
      if (link_error) continue;
      auto inode = socket_inode(target.string());
      if (!inode) continue;
      auto found = ports.find(*inode);
      if (found == ports.end()) continue;
      std::string comm = read_whole(it->path() / "comm");
      entries.push_back(PortEntry{std::string(utf8::trim(comm)), *pid, found->second});
    }
  }
  return entries;
}

PortOwner port_owner(std::uint16_t port, std::uint32_t uid, const std::string& proc) {
  PortOwner owner = PortOwner::Nobody;
  for (const ListeningSocket& socket : listening_sockets(proc)) {
    if (socket.port != port) continue;
    if (socket.uid == uid) return PortOwner::Us;
    owner = PortOwner::Others;
  }
  return owner;
}

}  // namespace corvanel::daemon::workspace
