// Feeds any bytes to the reader through generic values and the records:
// it must never crash or exceed the depth limit, and whatever it reads must
// write out and read back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/json/value.hpp>

#include "daemon/records/claude.hpp"
#include "daemon/records/codex.hpp"
#include "daemon/records/home.hpp"
#include "daemon/records/json.hpp"
#include "daemon/records/queue.hpp"
#include "daemon/records/request.hpp"
#include "daemon/records/status.hpp"
#include "daemon/records/streams.hpp"
#include "daemon/records/team.hpp"
#include "daemon/records/terms.hpp"

namespace {

using namespace corvanel::records;

// Tries the same input bytes as a generic value and as each of a list of records, and traps when a
// property fails, which the fuzzer reports as a crash. Input that does not read is an accepted
// outcome and ends that attempt. Input that does read must survive both the compact and the pretty
// writer, each compared with the first value.
template <class T>
void round_trip(std::string_view text) {
  auto first = read<T>(text);
  if (!first.ok()) return;
  auto again = read<T>(write_compact(*first));
  if (!again.ok() || !(*again == *first)) __builtin_trap();
  auto pretty = read<T>(write_pretty(*first));
  if (!pretty.ok() || !(*pretty == *first)) __builtin_trap();
}

// Counts nested containers: a scalar gives 0, `[]` gives 1 and `[1,[2]]` gives 2. The recursion
// stays shallow as long as the reader keeps to its limit.
int depth(const boost::json::value& v) {
  int deepest = 0;
  if (const auto* a = v.if_array()) {
    for (const auto& e : *a) deepest = std::max(deepest, depth(e));
    return deepest + 1;
  }
  if (const auto* o = v.if_object()) {
    for (const auto& m : *o) deepest = std::max(deepest, depth(m.value()));
    return deepest + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The view carries its length, so zero bytes inside the input are passed on too.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<boost::json::value>(text);
  // Read once more because round_trip keeps its value to itself.
  auto value = read<boost::json::value>(text);
  // 128 levels are allowed; 129 must have been refused by the reader.
  if (value.ok() && depth(*value) > 128) __builtin_trap();
  round_trip<Config>(text);
  round_trip<std::vector<Device>>(text);
  round_trip<Settings>(text);
  round_trip<std::vector<Reg>>(text);
  round_trip<std::vector<StoredTerm>>(text);
  round_trip<Request>(text);
  round_trip<Open>(text);
  round_trip<Offer>(text);
  round_trip<HookMsg>(text);
  round_trip<List>(text);
  round_trip<File>(text);
  round_trip<Claude>(text);
  round_trip<Cache>(text);
  round_trip<Grant>(text);
  return 0;
}
