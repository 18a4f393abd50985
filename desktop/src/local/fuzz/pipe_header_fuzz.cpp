// Feeds any bytes to the pipe header's reader as a header value. Checks
// that it names a pipe exactly when the value is an optional "+" and
// decimal digits worth at most 4294967295, and then that number.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/fuzz/fuzz_input.hpp"
#include "desktop/src/local/pipe_header.hpp"

using namespace corvanel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view value(reinterpret_cast<const char*>(data), size);
  auto read = desktop::read_pipe_header(value);

  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  bool plain = !digits.empty();
  std::uint64_t worth = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      plain = false;
      break;
    }
    worth = std::min<std::uint64_t>(worth * 10 + std::uint64_t(c - '0'), std::uint64_t{1} << 33);
  }
  bool names = plain && worth <= 0xFFFFFFFFu;
  fuzz::check(read.ok() == names);
  if (names) fuzz::check(*read == worth);
  if (!names) fuzz::check(read.error().message == desktop::kNoPipeNamed);
  return 0;
}
