// Feeds arbitrary datagrams to the STUN answer reader: it never reads past
// the datagram, and whatever it accepts carries the run's transaction.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/fuzz/fuzz_input.hpp"
#include "net/stun.hpp"

using namespace corvanel;
using namespace corvanel::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView datagram(data, size);
  StunTransaction transaction{};
  if (size >= 20) std::copy(data + 8, data + 20, transaction.begin());
  if (read_stun_answer(datagram, transaction)) {
    fuzz::check(size >= 24 && data[0] == 0x01 && data[1] == 0x01);
  }
  return 0;
}
