// Feeds arbitrary datagrams to the punching packet reader: only 29-byte
// datagrams of a known kind are taken, and they are written back unchanged.
#include <cstdint>
#include <cstdlib>

#include "core/fuzz/fuzz_input.hpp"
#include "net/hole_punch.hpp"

using namespace corvanel;
using namespace corvanel::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView datagram(data, size);
  if (auto packet = read_punch_packet(datagram)) {
    fuzz::check(size == kPunchPacketSize);
    fuzz::check(write_punch_packet(*packet) == Bytes(data, data + size));
  }
  return 0;
}
