#pragma once
// `corvanel pair [--ttl <seconds>] [--no-qr]`: offers one new device a
// one-time code and waits until the daemon has admitted a device with it,
// withdrawing the code on Ctrl-C, on expiry and on every failure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace corvanel::cli {

// "--ttl" takes a decimal number of seconds, 10 to 3600; an optional "+".
std::optional<std::uint64_t> parse_ttl(std::string_view text);

// "10 minutes" for whole minutes, else "61 seconds".
std::string ttl_text(std::uint64_t seconds);

Result<void> pair_command(const std::vector<std::string>& args);

}  // namespace corvanel::cli
