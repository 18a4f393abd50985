// Feeds arbitrary client output to the control-mode reader, cut into reads
// at a position taken from the input, and checks that both ways of reading
// give the same events.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "daemon/terminals/control_mode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvanel;
  using namespace corvanel::daemon;
  if (size == 0) return 0;
  std::size_t cut = data[0] % size;
  ByteView input(data + 1, size - 1);

  ControlReader whole;
  std::vector<TmuxEvent> once;
  whole.feed(input, once);
  whole.finish(once);

  ControlReader parts;
  std::vector<TmuxEvent> twice;
  parts.feed(input.first(cut), twice);
  parts.feed(input.subspan(cut), twice);
  parts.finish(twice);

  if (once != twice || once.empty() || !std::holds_alternative<TmuxExit>(once.back())) std::abort();
  return 0;
}
