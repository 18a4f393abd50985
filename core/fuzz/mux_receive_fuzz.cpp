// Feeds arbitrary frames, mixed with local actions, to the receiving side of
// a multiplexer, draining its outgoing queue as a session would.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <set>
#include <variant>

#include "core/fuzz/fuzz_input.hpp"
#include "core/mux.hpp"

using namespace corvanel;

namespace {

using fuzz::check;
using fuzz::Input;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  mux::Mux m(in.byte() & 1);
  std::set<std::uint32_t> ids;  // streams the events say are open
  while (!in.empty()) {
    const std::uint8_t op = in.byte();
    const std::uint32_t id = ids.empty() || (op & 0x40) ? in.u32() : *ids.begin();
    switch (op % 6) {
      case 0:
      case 1: {
        // A frame of up to 64 KiB: the length is two bytes, the frame whatever follows.
        std::size_t length = std::size_t(in.byte()) << 8 | in.byte();
        ByteView bytes = in.take(length);
        Bytes frame(bytes.begin(), bytes.end());
        if (op & 0x80 && frame.size() >= 5) {
          // Aim at a known stream so the per-stream paths get exercised.
          frame[0] = std::uint8_t(id >> 24);
          frame[1] = std::uint8_t(id >> 16);
          frame[2] = std::uint8_t(id >> 8);
          frame[3] = std::uint8_t(id);
        }
        auto result = m.receive(frame);
        if (!result) {
          check(result.error().kind == mux::Error::Kind::Protocol);
          break;
        }
        if (!*result) break;
        std::visit(
            [&](const auto& event) {
              using T = std::decay_t<decltype(event)>;
              if constexpr (std::is_same_v<T, mux::Opened>) ids.insert(event.id);
              if constexpr (std::is_same_v<T, mux::Data>) check(event.bytes.size() <= mux::kMaxPayload);
              if constexpr (std::is_same_v<T, mux::Closed> || std::is_same_v<T, mux::Reset>)
                ids.erase(event.id);
            },
            **result);
        break;
      }
      case 2: {
        auto opened = m.open(in.take(in.byte()));
        if (opened) ids.insert(*opened);
        break;
      }
      case 3:
        (void)m.send(id, in.take(std::size_t(in.byte()) << 8));
        break;
      case 4:
        m.ack(id, in.u32());
        break;
      case 5:
        if (op & 0x20) {
          m.reset(id, "fuzz");
        } else {
          m.close(id);
        }
        ids.erase(id);
        break;
    }
    for (const Bytes& frame : m.outgoing()) {
      check(frame.size() >= mux::kHeaderSize && frame.size() <= mux::kMaxFrame);
    }
    m.outgoing().clear();
  }
  return 0;
}
