// Feeds arbitrary messages from the first carrier and the path, mixed with
// what the first carrier's own link says, sends, ticks and path changes, to
// one end's ways, and checks what the carriers' holder relies on: nothing
// goes to a carrier after it was dropped, and a handled deadline always
// moves on.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/fuzz/fuzz_input.hpp"
#include "net/ways.hpp"

using namespace corvanel;
using namespace corvanel::net;

namespace {

using fuzz::check;
using fuzz::Input;

// A message of up to 255 bytes, its length the next byte.
Bytes piece(Input& in) {
  ByteView bytes = in.take(in.byte());
  return Bytes(bytes.begin(), bytes.end());
}

class Probe : public PathProbe {
 public:
  explicit Probe(const std::uint64_t* counter) : counter_(counter) {}
  std::uint64_t progress() override { return *counter_; }

 private:
  const std::uint64_t* counter_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  auto refused = std::make_shared<std::atomic<bool>>(false);
  Instant now{};
  Ways ways(refused, now);
  std::uint64_t progress = 0;
  bool first = true;
  bool path = false;
  Result<void> result;
  while (result && !in.empty()) {
    switch (in.byte() % 11) {
      case 0:
        result = ways.first_received(piece(in), now);
        break;
      case 1:
        result = ways.path_received(piece(in));
        break;
      case 2:
        result = ways.send(piece(in), now);
        break;
      case 3: {
        now += std::chrono::milliseconds(in.byte() * 97);
        const bool due = now >= ways.deadline();
        result = ways.tick(now);
        if (result && due) check(ways.deadline() > now);
        break;
      }
      case 4:
        path = ways.add_path(std::make_unique<Probe>(&progress),
                             std::chrono::milliseconds(1000 + in.byte() * 10), now) ||
               path;
        break;
      case 5:
        result = ways.drop_path();
        break;
      case 6:
        result = ways.first_failed("carrier failed", now);
        break;
      case 7:
        result = ways.path_failed();
        break;
      case 8:
        refused->store(!refused->load());
        break;
      case 9:
        progress += in.byte() & 1;
        break;
      case 10:
        ways.first_hop_heard(now);
        break;
    }
    for (const auto& action : ways.take_actions()) {
      switch (action.kind) {
        case WaysAction::Kind::ToFirst:
          check(first);
          break;
        case WaysAction::Kind::ToPath:
          check(path);
          break;
        case WaysAction::Kind::DropFirst:
          check(first);
          first = false;
          break;
        case WaysAction::Kind::DropPath:
          check(path);
          path = false;
          break;
        case WaysAction::Kind::Publish:
          check(action.status.on_path == ways.on_path() && action.status.first_lost == !ways.has_first());
          break;
      }
    }
    while (ways.take_delivered()) {
    }
  }
  return 0;
}
