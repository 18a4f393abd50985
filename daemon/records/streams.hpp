#pragma once
// The small records that travel on a session's streams and on the hook
// socket: Open (the opening payload of every stream a client opens),
// Resize (a viewer's size on a term stream), Offer (a device's opening of
// a direct stream) and HookMsg (one line from an agent's hook or plug-in).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/json/value.hpp>

#include "core/result.hpp"
#include "daemon/records/fields.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::records {

struct Open {
  // "control", "term", "chat", "port", "upload" or "direct".
  std::string kind;
  std::string term;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool readonly = false;
  bool sizes = false;
  std::string name;
  std::uint64_t size = 0;
  bool latest = false;
  // A TCP port on 127.0.0.1.
  std::uint16_t port = 0;

  friend bool operator==(const Open&, const Open&) = default;
  static constexpr std::string_view record_name = "Open";
  static constexpr auto fields() {
    using R = Open;
    auto f = [](std::string_view key, auto member) { return field(key, member).or_default().omit_default(); };
    return std::tuple{
        field("kind", &R::kind), f("term", &R::term), f("cols", &R::cols),
        f("rows", &R::rows),     f("readonly", &R::readonly), f("sizes", &R::sizes),
        f("name", &R::name),     f("size", &R::size), f("latest", &R::latest),
        f("port", &R::port),
    };
  }
};

struct Resize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  // Take the terminal's size over from another viewer.
  bool take = false;

  friend bool operator==(const Resize&, const Resize&) = default;
  static constexpr std::string_view record_name = "Resize";
  static constexpr auto fields() {
    return std::tuple{field("cols", &Resize::cols), field("rows", &Resize::rows),
                      field("take", &Resize::take).or_default()};
  }
};

// An IP address and port, written "192.0.2.1:443" or "[2001:db8::1]:443".
struct SocketAddress {
  // The address in its usual text, without brackets; an IPv6 zone as "%<n>".
  std::string ip;
  std::uint16_t port = 0;
  bool v6 = false;

  std::string to_string() const;
  static std::optional<SocketAddress> parse(std::string_view text);
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// The codec of Offer::secret.
struct OfferSecret;

struct Offer {
  std::array<std::uint8_t, 16> secret{};
  // The device's candidate addresses.
  std::vector<SocketAddress> at;

  friend bool operator==(const Offer&, const Offer&) = default;
  static constexpr std::string_view record_name = "Offer";
  static constexpr auto fields() { return std::tuple{field<OfferSecret>("secret", &Offer::secret), field("at", &Offer::at)}; }
};

struct HookMsg {
  // "claude", "claude-context" or "opencode".
  std::string agent;
  std::string term;
  // The agent's own event, passed through unchanged; null is present.
  boost::json::value event;

  friend bool operator==(const HookMsg&, const HookMsg&) = default;
  static constexpr std::string_view record_name = "HookMsg";
  static constexpr auto fields() {
    return std::tuple{field("agent", &HookMsg::agent), field("term", &HookMsg::term),
                      field("event", &HookMsg::event)};
  }
};

Result<Open> parse_open(std::string_view bytes);
Result<Resize> parse_resize(std::string_view bytes);
Result<Offer> parse_offer(std::string_view bytes);
Result<HookMsg> parse_hook_msg(std::string_view bytes);

}  // namespace corvanel::records
