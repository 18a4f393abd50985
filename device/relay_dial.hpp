#pragma once
// Dialling a computer through the relay: the dial races the relays that may
// hold the computer, follows their pointers to the one that does, and runs
// the Noise handshake as the initiator over the WebSocket the relay pairs
// with the computer. The result is an open session, device side, whose
// first carrier is that WebSocket, or the most telling relay failure met.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/ascii.hpp"
#include "core/bytes.hpp"
#include "core/result.hpp"
#include "device/dial_race.hpp"
#include "net/relay_error.hpp"
#include "net/relay_link.hpp"
#include "net/session.hpp"

namespace corvanel::device {

struct DialTarget {
  // Base URL of the relay dialled first (ws or wss, optional port and path);
  // trailing "/" characters are ignored.
  std::string first_relay;
  // The computer's id at the relay; only a simple id is dialled.
  std::string host_id;
  // The relay's bearer for dials to this computer; empty: none.
  std::string dial_token;
  // At most 1024 bytes, read by the computer when it admits the device.
  Bytes payload;
  Key device_key{};  // the device's private key
  Key host_key{};    // the computer's public key
};

struct DialedSession {
  net::Session session;
  // The relay that carries the session.
  std::string relay;
};

inline constexpr const char* kPairingStep = "waiting for the relay to pair us";
inline constexpr const char* kSendingStep = "sending the handshake";
inline constexpr const char* kComputersAnswer = "the computer's answer";
inline constexpr const char* kBadHostId = "the computer's id is not a valid id";

using ascii::is_simple_id;

// Dials `target` at its first relay and at `other_relays` (further relays of
// the same computer). `target` is borrowed until the dial ends. Never fails
// with Elsewhere or Unsure. Dropping the dial closes every attempt and its
// socket. The session runs on the caller's executor with times from
// `dialer.clock`; the clock and the TLS settings must outlive the session.
boost::asio::awaitable<Result<DialedSession, RelayError>> relay_dial_handshake(
    net::RelayDialer dialer, const DialTarget& target, std::vector<std::string> other_relays);

}  // namespace corvanel::device
