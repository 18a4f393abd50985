// Feeds arbitrary text to the reader of the daemon's status, on its own and
// as a member of a message: what reads alone must read the same inside.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/local_status.hpp"

using namespace corvanel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto alone = device::read_local(text);
  auto inside = device::read_local_in(text, "local");
  (void)inside;
  if (alone) {
    std::string message = R"({"ev":"local","local":)" + std::string(text) + "}";
    auto wrapped = device::read_local_in(message, "local");
    if (!wrapped || !(*wrapped == *alone)) std::abort();
  }
  return 0;
}
