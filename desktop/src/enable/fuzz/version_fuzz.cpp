// Feeds two versions, split at the first zero byte, to the comparison (the
// daemon's version comes from its status). Checks that it is a strict
// order: never newer than itself, never newer both ways, and that blanks
// around a version change nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/fuzz/fuzz_input.hpp"
#include "desktop/src/enable/versions.hpp"

using namespace corvanel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t cut = input.find('\0');
  std::string_view a = input.substr(0, cut);
  std::string_view b = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  const bool forward = desktop::version_is_newer(a, b);
  fuzz::check(!(forward && desktop::version_is_newer(b, a)));
  fuzz::check(!desktop::version_is_newer(a, a));
  fuzz::check(desktop::version_is_newer(" " + std::string(a) + "\t\n", b) == forward);
  return 0;
}
