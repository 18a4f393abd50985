// Feeds arbitrary texts and close reasons to the relay message reader and
// checks what the loop relies on: a dial's id is always safe to put in a URL
// as it stands, and nothing over the size bound is read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/fuzz/fuzz_input.hpp"
#include "net/relay_message.hpp"

using namespace corvanel;
using namespace corvanel::net;

namespace {

void read_checked(std::string_view text) {
  const RelayMessage message = read_relay_text(text);
  if (const auto* incoming = std::get_if<RelayMessage::Incoming>(&message.kind)) {
    fuzz::check(usable_conn_id(incoming->conn));
    for (char c : incoming->conn) fuzz::check(c != '&' && c != '/' && c != '?' && c != '#' && c != '%');
  }
  fuzz::check(!std::holds_alternative<RelayMessage::Closed>(message.kind));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_checked(text);
  // The same bytes as the connection id of a dial, where the escapes of a
  // JSON string can smuggle in what a URL must not get.
  read_checked(R"({"t":"incoming","conn":")" + std::string(text) + "\"}");
  const RelayMessage closed = read_relay_close(text);
  fuzz::check(std::get<RelayMessage::Closed>(closed.kind).replaced == text.starts_with("replaced"));
  return 0;
}
