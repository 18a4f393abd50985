// Feeds arbitrary bytes, in pieces of arbitrary sizes, to the hook socket's
// line cutter and reads each line as a hook message, as a connection does.
// Checks that the lines are the input cut at its line feeds, none over the
// limit, and that the cutter holds no more than the limit and one read.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/fuzz/fuzz_input.hpp"
#include "daemon/agents/hook_lines.hpp"
#include "daemon/records/streams.hpp"

using namespace corvanel;
using namespace corvanel::daemon;

namespace {

using fuzz::check;

void take(const std::string& line, std::string& seen) {
  check(!line.empty() && line.size() <= kMaxHookLine);
  (void)records::parse_hook_msg(line);
  seen += line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  HookLines lines;
  std::string given;
  std::string seen;
  bool over = false;
  while (!in.empty() && !over) {
    // A piece of up to 64 KiB, its length from the next two bytes.
    std::size_t length = std::size_t{in.byte()} << 8 | in.byte();
    ByteView piece = in.take(length);
    std::string bytes(piece.begin(), piece.end());
    given += bytes;
    lines.add(bytes);
    while (auto line = lines.next()) {
      check(line->back() == '\n');
      take(*line, seen);
    }
    over = lines.over_limit();
    check(lines.held() <= kMaxHookLine + 65536);
  }
  if (!over) {
    if (auto last = lines.last()) take(*last, seen);
    check(seen == given);
  } else {
    check(given.starts_with(seen));
  }
  return 0;
}
