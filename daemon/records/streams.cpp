/*
 * Reads the stream and hook messages into records and turns socket addresses into text and back.
 * The parse functions pass their bytes to read<T>, and a failure comes back in the Result. An
 * Offer's `at` list reaches SocketAddress::parse through the Json codec below, which places a
 * syntax error at the string's closing quote.
 */
#include "daemon/records/streams.hpp"

#include <arpa/inet.h>

#include "core/decimal.hpp"
#include "daemon/records/codec.hpp"

namespace corvanel::records {
std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  SocketAddress out;
  std::string_view host, port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    // The size test must come before text[close + 1], which would otherwise read past the end;
    // `[::1]` stops here because a port is required.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return {};
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    out.v6 = true;
  } else {
    // An IPv6 text without brackets, such as `::1:443`, splits at its last colon and then fails as
    // an IPv4 host.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return {};
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  auto port_number = parse_decimal<std::uint16_t>(port);
  if (!port_number) return {};
  out.port = *port_number;
  std::string zone;
  if (out.v6) {
    // The zone is cut off before inet_pton, which takes bare addresses. It must be a number:
    // `%eth0` is refused.
    auto percent = host.find('%');
    if (percent != std::string_view::npos) {
      auto id = parse_decimal<std::uint32_t>(host.substr(percent + 1));
      if (!id) return {};
      zone = "%" + std::to_string(*id);
      host = host.substr(0, percent);
    }
  } else {
    // Octets with leading zeros are refused, as they read as octal elsewhere.
    for (std::size_t i = 0; i + 1 < host.size(); ++i) {
      bool starts_octet = i == 0 || host[i - 1] == '.';
      if (starts_octet && host[i] == '0' && host[i + 1] != '.') return {};
    }
  }
  std::string host_text(host);
  unsigned char bytes[16];
  if (inet_pton(out.v6 ? AF_INET6 : AF_INET, host_text.c_str(), bytes) != 1) return {};
  char canonical[INET6_ADDRSTRLEN];
  if (!inet_ntop(out.v6 ? AF_INET6 : AF_INET, bytes, canonical, sizeof canonical)) return {};
  // Keeps the text from inet_ntop, so that two spellings of one address compare equal:
  // `[2001:DB8:0::1]:443` gives `2001:db8::1`.
  out.ip = canonical + zone;
  return out;
}

std::string SocketAddress::to_string() const {
  std::string out;
  if (v6) {
    out.append(1, '[').append(ip).append(1, ']');
  } else {
    out = ip;
  }
  return out.append(1, ':').append(std::to_string(port));
}

// Devices expect a longer secret to fail as text after the array.
struct OfferSecret : FixedArray<std::uint8_t, 16, ExtraElements::trailing> {};

template <>
struct Json<SocketAddress> {
  static bool read(Reader& r, SocketAddress& out) {
    int c = r.peek_token();
    if (c < 0) return r.fail_next("EOF while parsing a value");
    // Tested ahead of read_string so that a number or null is reported against `socket address`.
    if (c != '"') return r.invalid_type("socket address");
    std::string text;
    if (!r.read_string(text)) return false;
    auto address = SocketAddress::parse(text);
    if (!address) return r.fail_here("invalid socket address syntax");
    out = std::move(*address);
    return true;
  }
  static void write(Writer& w, const SocketAddress& a) { w.string(a.to_string()); }
};

Result<Open> parse_open(std::string_view bytes) { return read<Open>(bytes); }
Result<Resize> parse_resize(std::string_view bytes) { return read<Resize>(bytes); }
Result<Offer> parse_offer(std::string_view bytes) { return read<Offer>(bytes); }
Result<HookMsg> parse_hook_msg(std::string_view bytes) { return read<HookMsg>(bytes); }

}  // namespace corvanel::records

CORVANEL_RECORD_IO(corvanel::records::Open);
CORVANEL_RECORD_IO(corvanel::records::Resize);
CORVANEL_RECORD_IO(corvanel::records::Offer);
CORVANEL_RECORD_IO(corvanel::records::HookMsg);
