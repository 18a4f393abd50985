#include "net/relay_error.hpp"

#include <utility>

#include "core/ascii.hpp"
#include "core/overloaded.hpp"

namespace corvanel::net {
namespace {

// A header value counts only when every byte is a tab or visible ASCII.
std::optional<std::string_view> counted(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  for (char c : *value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  return value;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && ascii::is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii::is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string> relay_list(std::string_view value) {
  std::vector<std::string> relays;
  for (;;) {
    const auto comma = value.find(',');
    const std::string_view piece = trimmed(value.substr(0, comma));
    if (!piece.empty()) relays.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return relays;
}

}  // namespace

std::string_view relay_step_text(RelayStep step) {
  switch (step) {
    case RelayStep::Network:
      return "this device is not online";
    case RelayStep::Lookup:
      return "cannot find the relay's address";
    case RelayStep::Connect:
      return "cannot connect to the relay";
    case RelayStep::Handshake:
      return "the relay did not complete the connection";
  }
  return {};
}

std::string relay_error_text(const RelayError& error) {
  using E = RelayError;
  return std::visit(
      Overloaded{
          [](const E::HostOffline&) -> std::string { return "the computer is offline"; },
          [](const E::Elsewhere& e) -> std::string {
            return "the computer is connected to another relay (" + e.address + ")";
          },
          [](const E::Unsure&) -> std::string { return "the relay cannot tell where the computer is"; },
          [](const E::Unauthorized&) -> std::string { return "the relay refused the credentials"; },
          [](const E::Busy&) -> std::string { return "the relay is not available right now"; },
          [](const E::Unreachable& e) -> std::string {
            return std::string(relay_step_text(e.step)) + " (" + e.detail + ")";
          },
          [](const E::Timeout& e) -> std::string { return "timed out waiting for " + e.awaited; },
          [](const E::Rejected&) -> std::string {
            return "the computer did not accept this device (or the key is wrong)";
          },
          [](const E::Protocol& e) -> std::string { return "unexpected message from the relay: " + e.message; },
          [](const E::Net& e) -> std::string { return e.text; },
      },
      error.kind);
}

RelayError relay_refusal(unsigned status, std::optional<std::string_view> relay_header,
                         std::optional<std::string_view> relays_header) {
  switch (status) {
    case 401:
      return {RelayError::Unauthorized{}};
    case 429:
    case 502:
    case 503:
    case 504:
      return {RelayError::Busy{}};
    case 404:
      break;
    default:
      return {RelayError::Unreachable{RelayStep::Handshake, "HTTP " + std::to_string(status)}};
  }
  const auto relay = counted(relay_header);
  if (!relay) return {RelayError::HostOffline{}};
  std::string_view address = *relay;
  if (address.empty()) return {RelayError::Unsure{relay_list(counted(relays_header).value_or(""))}};
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  return {RelayError::Elsewhere{std::string(address)}};
}

RelayError relay_step_context(RelayError error, std::string_view step) {
  if (auto* net = std::get_if<RelayError::Net>(&error.kind)) net->text = std::string(step) + ": " + net->text;
  return error;
}

RelayError relay_close_error(std::string_view reason) {
  if (reason == "host unreachable") return {RelayError::HostOffline{}};
  if (reason == "host did not answer") return {RelayError::Timeout{kAwaitingPickUp}};
  return {RelayError::Net{kRelayClosed}};
}

RelayError relay_net_error(std::string text) { return {RelayError::Net{std::move(text)}}; }

RelayError relay_noise_error(const noise::Error& error) {
  if (error.kind == noise::Error::Kind::Noise) return relay_net_error("noise: " + error.message());
  return relay_net_error(error.message());
}

}  // namespace corvanel::net
