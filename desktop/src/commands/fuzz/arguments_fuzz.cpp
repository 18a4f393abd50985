// Feeds any JSON text to the argument readers as a call's arguments. Each
// reader gives a value or refuses with a text that names the key and the
// command (a channel of another form: the channel text), and a channel is
// opened only for "__CHANNEL__:" and the decimal number it was opened with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>

#include "core/decimal.hpp"
#include "core/fuzz/fuzz_input.hpp"
#include "desktop/src/commands/arguments.hpp"

using namespace corvanel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  boost::system::error_code error;
  auto value = boost::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), error);
  if (error || !value.is_object()) return 0;
  std::optional<std::uint32_t> opened;
  desktop::Call call{.name = "c",
                     .payload = value.as_object(),
                     .window = "w-000000000000",
                     .channel = [&](std::uint32_t n) -> desktop::ChannelPtr {
                       opened = n;
                       return nullptr;
                     },
                     .answer = {}};
  desktop::Arguments args(call);
  const std::string prefix = "invalid args `k` for command `c`: ";
  auto refused = [&](const Error& e) { return e.message.starts_with(prefix) && e.message.size() > prefix.size(); };
  if (auto r = args.text("k"); !r) fuzz::check(refused(r.error()));
  if (auto r = args.boolean("k"); !r) fuzz::check(refused(r.error()));
  if (auto r = args.u32("k"); !r) fuzz::check(refused(r.error()));
  if (auto r = args.awake("k"); !r) fuzz::check(refused(r.error()));
  if (auto r = args.any("k"); !r) fuzz::check(refused(r.error()));
  auto channel = args.channel("k");
  if (channel) {
    std::string_view text = value.as_object().at("k").as_string();
    fuzz::check(opened && text.starts_with("__CHANNEL__:") &&
                parse_decimal<std::uint32_t>(text.substr(12)) == *opened);
  } else {
    fuzz::check(!opened && (refused(channel.error()) || channel.error().message.starts_with("invalid channel `")));
  }
  return 0;
}
