// Feeds arbitrary bytes, in reads of arbitrary sizes, to the framing's
// reading side, as a peer's byte stream does. Checks that each frame is the
// bytes its header announced, that an over-limit header is refused, and
// that the frames and headers taken are exactly the input's start.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/fuzz/fuzz_input.hpp"
#include "net/frame_cutter.hpp"

using namespace corvanel;
using namespace corvanel::net;

namespace {

using fuzz::check;

std::uint32_t length_at(const Bytes& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
         std::uint32_t{bytes[at + 3]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  FrameCutter frames;
  Bytes given;
  std::size_t taken = 0;  // bytes of `given` the frames and their headers account for
  while (!in.empty()) {
    std::span<std::uint8_t> room = frames.room();
    check(!room.empty());
    // A read of up to 64 KiB, its length from the next two bytes.
    std::size_t want = std::size_t{in.byte()} << 8 | in.byte();
    ByteView read = in.take(std::min(want, room.size()));
    std::copy(read.begin(), read.end(), room.begin());
    frames.filled(read.size());
    given.insert(given.end(), read.begin(), read.end());
    while (auto frame = frames.next()) {
      check(given.size() >= taken + 4);
      const std::uint32_t announced = length_at(given, taken);
      if (!*frame) {
        check(announced > kMaxFrame);
        taken += 4;
        continue;
      }
      check(announced <= kMaxFrame && (*frame)->size() == announced);
      check(std::equal((*frame)->begin(), (*frame)->end(), given.begin() + static_cast<std::ptrdiff_t>(taken + 4)));
      taken += 4 + announced;
    }
    check(taken + frames.held() == given.size());
  }
  return 0;
}
