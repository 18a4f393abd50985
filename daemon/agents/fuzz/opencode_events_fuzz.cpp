// Feeds arbitrary JSON lines to one terminal's opencode event machine: no
// crash, and its bookkeeping stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <boost/json/parse.hpp>

#include "daemon/agents/opencode/events.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvanel::daemon;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // One state lives through all lines of an input, so events can build on each other, and a new
  // input starts afresh.
  OpencodeState state;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a line feed the rest was the last line, and the empty view ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    boost::system::error_code failed;
    boost::json::value event = boost::json::parse(line, failed);
    // A line that is not JSON is skipped, and the lines after it still count.
    if (failed) continue;
    (void)opencode_event(state, event);
    (void)opencode_context_hint(event);
    // Checked after each event, so a bound passed only for a moment is caught too.
    if (state.children.size() > kMaxOpencodeEntries || state.prompts.size() > kMaxOpencodeEntries) std::abort();
    if (state.roles.size() > kMaxOpencodeEntries + 1) std::abort();
  }
  return 0;
}
