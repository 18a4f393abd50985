#pragma once
// RelayError: why opening or holding a relay link failed, with the texts
// people read in the log and in the computer's status. Also the pure reading
// of the relay's refusals (HTTP status and the `corvanel-relay` and
// `corvanel-relays` headers) and of its close reasons on a fresh link.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/noise_state.hpp"

namespace corvanel::net {

// The step at which opening a link failed.
enum class RelayStep : std::uint8_t { Network, Lookup, Connect, Handshake };

struct RelayError {
  struct HostOffline {
    friend bool operator==(const HostOffline&, const HostOffline&) = default;
  };
  // The relay that holds the computer.
  struct Elsewhere {
    std::string address;
    friend bool operator==(const Elsewhere&, const Elsewhere&) = default;
  };
  // Relays that might hold the computer; not shown.
  struct Unsure {
    std::vector<std::string> relays;
    friend bool operator==(const Unsure&, const Unsure&) = default;
  };
  struct Unauthorized {
    friend bool operator==(const Unauthorized&, const Unauthorized&) = default;
  };
  struct Busy {
    friend bool operator==(const Busy&, const Busy&) = default;
  };
  struct Unreachable {
    RelayStep step;
    std::string detail;
    friend bool operator==(const Unreachable&, const Unreachable&) = default;
  };
  // `awaited` is a fixed text of the program ("the relay", ...).
  struct Timeout {
    std::string awaited;
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };
  struct Rejected {
    friend bool operator==(const Rejected&, const Rejected&) = default;
  };
  // The relay's message, or why it is not valid JSON.
  struct Protocol {
    std::string message;
    friend bool operator==(const Protocol&, const Protocol&) = default;
  };
  // Shown as it stands.
  struct Net {
    std::string text;
    friend bool operator==(const Net&, const Net&) = default;
  };

  std::variant<HostOffline, Elsewhere, Unsure, Unauthorized, Busy, Unreachable, Timeout, Rejected,
               Protocol, Net>
      kind;

  friend bool operator==(const RelayError&, const RelayError&) = default;
};

inline constexpr const char* kAwaitingPickUp = "the computer to pick up";
inline constexpr const char* kRelayClosed = "relay closed the connection";

std::string_view relay_step_text(RelayStep step);
std::string relay_error_text(const RelayError& error);

// The error of an upgrade answered with `status` (anything but 101). The
// header values are given as received, none when the answer lacks them.
RelayError relay_refusal(unsigned status, std::optional<std::string_view> relay_header,
                         std::optional<std::string_view> relays_header);

// Names the step at which a Net failure happened ("{step}: {text}"); every
// other failure already says what it is and passes unchanged.
RelayError relay_step_context(RelayError error, std::string_view step);

// The error of a close while a fresh link waits for its first message;
// an empty reason is a close without one.
RelayError relay_close_error(std::string_view reason);

// A failed read, write or WebSocket step, with its text.
RelayError relay_net_error(std::string text);
// A failed Noise handshake step: "noise: " and the framework's text, or the
// layer's own text for an oversized message or a missing static key.
RelayError relay_noise_error(const noise::Error& error);

}  // namespace corvanel::net
