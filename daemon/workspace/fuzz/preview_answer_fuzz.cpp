// Feeds arbitrary bytes to the readers of a local server's answer and of a
// TCP table line, and checks what they promise: a title never holds more
// than 80 bytes before its "…", and a parsed line listens.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "daemon/workspace/http_answer.hpp"
#include "daemon/workspace/listening_ports.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvanel::daemon::workspace;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)classify_http_head(input);
  if (auto title = html_title(input)) {
    std::string_view text(*title);
    if (text.ends_with("…")) text.remove_suffix(std::string_view("…").size());
    if (text.size() > kTitleLimit) std::abort();
  }
  if (auto socket = parse_tcp_line(input); socket && input.find("0A") == std::string_view::npos) std::abort();
  return 0;
}
