#pragma once
// The `pipe` request header of local_send, which names the pipe the body
// goes to. Pure, so the fuzz build takes it on its own.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace corvanel::desktop {

inline constexpr std::string_view kNoPipeNamed = "no pipe is named";

// The header's value (none when missing) as a pipe number: decimal digits
// with one optional leading "+", at most 4294967295. Anything else, blanks
// and signs included, is kNoPipeNamed.
Result<std::uint32_t> read_pipe_header(std::optional<std::string_view> header);

}  // namespace corvanel::desktop
