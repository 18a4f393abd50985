#pragma once
// Pairing: the one-time code a computer shows (the "corvanel://pair?" link
// with relay, host id, host key, secret and dial token) and the claim a device
// sends in its first handshake message to prove it read the code.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/bytes.hpp"

namespace corvanel::pairing {

using Secret = std::array<std::uint8_t, 16>;

constexpr std::string_view kUriPrefix = "corvanel://pair?";

struct Error {
  enum class Kind { NotAnOffer, Version, Field };
  Kind kind = Kind::NotAnOffer;
  char letter = 0;  // the parameter, for Field

  static Error field(char letter) { return {Kind::Field, letter}; }
  std::string message() const;
  friend bool operator==(const Error&, const Error&) = default;
};

// The display text of an error: "not a pairing code", ...
std::string pairing_code_error(const Error& error);

// A parsed pairing code.
struct Offer {
  std::string relay;  // begins "ws://" or "wss://"
  std::string host;   // the computer's host id on the relay
  Key host_key{};     // the computer's static public key
  Secret secret{};    // the same as in the computer's pending pairing
  std::string token;  // the dial token for the relay

  static Result<Offer, Error> parse(std::string_view text);
};

std::string format_pairing_uri(const Offer& offer);
Result<Offer, Error> parse_pairing_uri(std::string_view text);

// Keeps ASCII letters, digits and the bytes of `kept`; every other byte
// becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text, std::string_view kept = "-./:_~");
// The decoded value of the first parameter named letter; Field on a missing
// or empty value, a bad escape or a value that is not UTF-8.
Result<std::string, Error> query_value(std::string_view query, char letter);

// What a device sends to claim a pending pairing: "pair1", the secret and
// the device's name (at most 64 bytes of UTF-8).
struct Claim {
  Secret secret{};
  std::string name;

  static constexpr std::size_t kMaxName = 64;
  static constexpr std::string_view kMagic = "pair1";

  // Nothing unless the bytes are a claim; control characters are dropped
  // from the name and white space trimmed.
  static std::optional<Claim> decode(ByteView bytes);
  // The name is cut to 64 bytes at a character boundary.
  Bytes encode() const;
};

}  // namespace corvanel::pairing
